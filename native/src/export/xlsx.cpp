/*
 * Writes the tables of a document as an XLSX workbook with libxlsxwriter and answers the file's
 * bytes. The library writes to a path, so the workbook goes to a scratch file that is read back
 * after workbook_close has completed it. Two local guards span the work: one removes the scratch
 * file, the other keeps the thread in the C locale. A failure on the way closes the workbook
 * before the guards are undone.
 */
#include "export/table.h"
#include "export/writers.h"

#include <glib.h>
#include <xlsxwriter.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <unistd.h>

namespace qv::exporter::xlsx {

namespace {

// A scratch file made by us alone (exclusive, mode 0600), removed when done.
class Scratch {
 public:
  // Creating the file claims its name: O_EXCL fails on a name already taken, and the next attempt
  // uses the next counter value. After 100 failures path_ stays empty, which callers must check.
  Scratch() {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::string p = std::string(g_get_tmp_dir()) + "/qvpdf-xlsx-" + std::to_string(getpid()) + "-" +
                      std::to_string(counter++);
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::close(fd);
        path_ = p;
      }
    }
  }
  ~Scratch() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The workbook writer prints numbers with printf: the C locale's form for
// this thread while it runs, whatever the program's locale.
class CNumbers {
 public:
  // c_ must be declared before old_, whose initializer reads it. If newlocale fails, the thread's
  // locale is left alone and the destructor does nothing.
  CNumbers() : c_(newlocale(LC_ALL_MASK, "C", locale_t(0))), old_(c_ ? uselocale(c_) : locale_t(0)) {}
  ~CNumbers() {
    if (c_) {
      uselocale(old_);
      freelocale(c_);
    }
  }

 private:
  locale_t c_;
  locale_t old_;
};

std::string error_text(lxw_error e) { return lxw_strerror(e); }

}  // namespace

Result<Bytes> write(const DocumentContent& content, const ExportOptions& options) {
  if (!content.has_text()) return Error{kNoTextError};
  const auto sheets = table::sheets(content, options.one_sheet_per_page);
  Scratch scratch;
  if (scratch.path().empty()) return Error{"xlsx: could not create a scratch file"};
  CNumbers c_numbers;
  lxw_workbook_options opts{};
  // In this mode the library keeps only the current row in memory, so cells must be written row by
  // row, as the loops below do.
  opts.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(scratch.path().c_str(), &opts);
  if (!wb) return Error{"xlsx: could not create the workbook"};
  for (const auto& sheet : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.c_str());
    if (!ws) {
      workbook_close(wb);
      return Error{"xlsx: could not add worksheet " + sheet.name};
    }
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
      const auto& row = sheet.rows[r];
      // lxw_col_t has 16 bits: without the bound, column 65536 would wrap round to 0.
      for (std::size_t c = 0; c < row.size() && c <= 0xffff; ++c) {
        lxw_error e;
        if (const double* v = std::get_if<double>(&row[c])) {
          if (std::isfinite(*v))
            e = worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), *v, nullptr);
          else
            e = worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c),
                                       std::isnan(*v) ? "NaN" : *v > 0 ? "inf" : "-inf", nullptr);
        } else {
          e = worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), std::get<std::string>(row[c]).c_str(),
                                     nullptr);
        }
        if (e != LXW_NO_ERROR) {
          workbook_close(wb);
          return Error{error_text(e)};
        }
      }
    }
  }
  // This writes the file and frees the workbook even when it answers an error, so wb must not be
  // used afterwards.
  if (lxw_error e = workbook_close(wb); e != LXW_NO_ERROR) return Error{error_text(e)};
  std::ifstream in(scratch.path(), std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened leaves the stream failed but not at its end, which is caught
  // here.
  if (!in.good() && !in.eof()) return Error{"xlsx: could not read the workbook back"};
  return bytes;
}

}  // namespace qv::exporter::xlsx
