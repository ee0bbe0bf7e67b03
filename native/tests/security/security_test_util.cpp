#include "security/security_test_util.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "engine/mupdf.h"

extern char** environ;

namespace qv::test {

namespace {

fz_context* ctx() {
  thread_local mu::Context c = mu::Context::clone_for_thread();
  return c.get();
}

// The bytes must outlive the document.
mu::Document open(const Bytes& pdf) { return mu::open_pdf_memory(ctx(), pdf.data(), pdf.size()); }

}  // namespace

Run run(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  Run r;
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, std::size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string first_page_content(const Bytes& pdf) {
  mu::Document doc = open(pdf);
  fz_context* c = ctx();
  mu::Buffer buf(c, mu::call(c, [&] {
                   pdf_obj* page = pdf_lookup_page_obj(c, doc.get(), 0);
                   return pdf_load_stream(c, pdf_dict_get(c, page, PDF_NAME(Contents)));
                 }));
  Bytes b = mu::buffer_bytes(c, buf.get());
  return std::string(b.begin(), b.end());
}

Bytes raw_pdf(const std::vector<std::string>& bodies, const std::string& trailer,
              const std::vector<int>& gens) {
  auto gen = [&](std::size_t i) { return i < gens.size() ? gens[i] : 0; };
  std::string s = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(s.size());
    s += std::to_string(i + 1) + " " + std::to_string(gen(i)) + " obj\n" + bodies[i] + "\nendobj\n";
  }
  std::size_t xref = s.size();
  s += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu %05d n \n", offsets[i], gen(i));
    s += line;
  }
  s += "trailer\n<</Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R " + trailer +
       ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return Bytes(s.begin(), s.end());
}

Bytes encrypt_entry(const Bytes& pdf, const char* key) {
  mu::Document doc = open(pdf);
  fz_context* c = ctx();
  struct Str {
    const char* p;
    std::size_t n;
  };
  Str s = mu::call(c, [&] {
    pdf_obj* v =
        pdf_dict_gets(c, pdf_dict_get(c, pdf_trailer(c, doc.get()), PDF_NAME(Encrypt)), key);
    return Str{pdf_to_str_buf(c, v), pdf_to_str_len(c, v)};
  });
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.p);
  return Bytes(p, p + s.n);
}

std::string header_version(const Bytes& pdf) {
  std::string head(pdf.begin(), pdf.begin() + std::min<std::size_t>(pdf.size(), 8));
  return head.rfind("%PDF-", 0) == 0 ? head.substr(5, 3) : "";
}

}  // namespace qv::test
