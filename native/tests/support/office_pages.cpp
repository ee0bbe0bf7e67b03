/*
 * Makes the PDFs of real programs for tests: LibreOffice from flat OpenDocument text built here,
 * pdfTeX from LaTeX sources, and qpdf to turn pages. office_pdf and tex_pdf look up the sources
 * for a name and hand made_once a key holding their full text. made_once takes a lock, and on a
 * miss calls back to run the program, after which keep moves the results into a cache folder named
 * after the key. Changing a source therefore changes the folder, and the page is made anew.
 * turned_rect does by arithmetic to a rectangle what rotated_pdf does to a page.
 */
#include "support/office_pages.h"

#include "support/pdf_builder.h"
#include "support/run.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::test {

namespace {

// Follows directly after "<office:document", so it starts with a space and leaves the tag open for
// more attributes. The drawing, svg and number prefixes are not declared here; documents that use
// them add their own.
constexpr const char* kNs =
    R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
    R"( xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2")";

// The styles of the sheet's six columns, of the given widths.
std::string column_styles(const std::array<const char*, 6>& widths) {
  std::string s;
  // The names co0 to co5 made here are the ones sheet_columns refers to, so both loops must cover
  // the same six columns.
  for (int i = 0; i < 6; ++i)
    s += "<style:style style:name=\"co" + std::to_string(i) +
         "\" style:family=\"table-column\"><style:table-column-properties style:column-width=\"" + widths[i] +
         "\"/></style:style>";
  return s;
}

// The sheet's opening, up to its first row.
std::string sheet_columns() {
  // Closes the automatic styles the caller opened and leaves the table, spreadsheet, body and
  // document open; the caller closes those four after its rows.
  std::string s = "</office:automatic-styles><office:body><office:spreadsheet><table:table table:name=\"Sales\">";
  for (int i = 0; i < 6; ++i) s += "<table:table-column table:style-name=\"co" + std::to_string(i) + "\"/>";
  return s;
}

// Types the cells as strings, numbers included, so Calc shows the text as given and does not
// format or right-align it. sheet_fods sets the same cells as real numbers.
std::string table_fods() {
  std::string s = std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document)") + kNs +
                  R"( office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:automatic-styles>)";
  s += column_styles({"3.4cm", "2.2cm", "3.2cm", "3.2cm", "2.2cm", "2.0cm"}) + sheet_columns();
  for (const auto& row : office_table_cells()) {
    s += "<table:table-row>";
    for (const auto& cell : row)
      s += "<table:table-cell office:value-type=\"string\"><text:p>" + cell + "</text:p></table:table-cell>";
    s += "</table:table-row>";
  }
  return s + "</table:table></office:spreadsheet></office:body></office:document>";
}

// The table's cells typed as Calc types them: units, prices, revenues and
// changes as numbers (currency and percentages shown as "$1,234.56" and
// "-24%", right-aligned), names as text; narrow columns, so that a number
// ends a few points before the name after it.
std::string sheet_fods() {
  const char* ns_number = R"( xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0")";
  std::string s = std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document)") + kNs + ns_number +
                  R"( office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:automatic-styles>)"
                  R"(<number:currency-style style:name="N1"><number:currency-symbol number:language="en")"
                  R"( number:country="US">$</number:currency-symbol><number:number number:decimal-places="2")"
                  R"( number:min-integer-digits="1" number:grouping="true"/></number:currency-style>)"
                  R"(<number:percentage-style style:name="N2"><number:number number:decimal-places="0")"
                  R"( number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>)"
                  R"(<style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/>)"
                  R"(<style:style style:name="ce2" style:family="table-cell" style:data-style-name="N2"/>)";
  s += column_styles({"2.6cm", "1.3cm", "1.9cm", "2.4cm", "1.3cm", "1.3cm"}) + sheet_columns();
  // True during the first row alone, whose column titles must stay text even above the number
  // columns.
  bool header = true;
  for (const auto& row : office_table_cells()) {
    s += "<table:table-row>";
    for (std::size_t k = 0; k < row.size(); ++k) {
      std::string v = row[k];
      // office:value takes a plain number, so the signs and separators go: "$528,992.64" becomes
      // 528992.64 and "-24%" becomes -24. The displayed text keeps the original cell.
      v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return c == '$' || c == ',' || c == '%'; }), v.end());
      // Columns 0 and 5 are names. Of the rest, 1 is a bare number, 4 a percentage, and 2 and 3
      // fall through to currency.
      if (header || k == 0 || k == 5) {
        s += "<table:table-cell office:value-type=\"string\"><text:p>" + row[k] + "</text:p></table:table-cell>";
      } else if (k == 1) {
        s += "<table:table-cell office:value-type=\"float\" office:value=\"" + v + "\"><text:p>" + row[k] +
             "</text:p></table:table-cell>";
      } else if (k == 4) {
        // A percentage is stored as a fraction, so "-24%" becomes -0.240000, and style N2 shows it
        // as a percentage again. A cell that is not a number would make std::stod throw.
        s += "<table:table-cell table:style-name=\"ce2\" office:value-type=\"percentage\" office:value=\"" +
             std::to_string(std::stod(v) / 100) + "\"><text:p>" + row[k] + "</text:p></table:table-cell>";
      } else {
        s += "<table:table-cell table:style-name=\"ce1\" office:value-type=\"currency\" office:currency=\"USD\"" +
             std::string(" office:value=\"") + v + "\"><text:p>" + row[k] + "</text:p></table:table-cell>";
      }
    }
    s += "</table:table-row>";
    header = false;
  }
  return s + "</table:table></office:spreadsheet></office:body></office:document>";
}

// These sentences go unescaped into both XML and LaTeX, so they must stay free of characters
// special to either, such as &, < or %. paragraphs and tex_paragraph wrap around with % 6, which
// has to match their number.
const char* const kProse[] = {
    "Harbour towns keep their ferries running through the winter months while the bakeries open before dawn.",
    "The village council met on Sunday to discuss the festival, the new pavement and the price of apples.",
    "Thomas carried the breakfast trays across the square and waved at the fishermen mending their nets.",
    "Every spring the orchards bloom along the river and the cyclists stop to photograph the blossom.",
    "A narrow lane climbs from the quay to the chapel, where the choir practises every Thursday evening.",
    "Visitors who arrive by the morning train find the market already busy with cheese, bread and flowers.",
};

// `count` paragraphs of `repeat` sentences each.
std::string paragraphs(const std::string& style, int count, int repeat) {
  std::string s;
  // Each paragraph begins one sentence later than the one before. With count 6 and repeat 2, the
  // first holds sentences 0 and 1 and the last 5 and 0.
  for (int i = 0; i < count; ++i) {
    std::string p;
    for (int k = 0; k < repeat; ++k) p += std::string(k ? " " : "") + kProse[(i + k) % 6];
    s += "<text:p text:style-name=\"" + style + "\">" + p + "</text:p>";
  }
  return s;
}

// The frame of a plain text document: styles and body go in as raw XML, unescaped. It suits
// documents that need no prefixes beyond kNs and no page layout; the others write their own frame.
std::string writer(const std::string& styles, const std::string& body) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document)") + kNs +
         R"( office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles>)" + styles +
         "</office:automatic-styles><office:body><office:text>" + body +
         "</office:text></office:body></office:document>";
}

std::string columns_fodt() {
  // The heading stands before the section, so it runs over the full width, and the text after it
  // is set in two columns.
  return writer(
      R"(<style:style style:name="Sect" style:family="section"><style:section-properties>)"
      R"(<style:columns fo:column-count="2" fo:column-gap="1cm"/></style:section-properties></style:style>)"
      R"(<style:style style:name="P" style:family="paragraph"><style:paragraph-properties fo:margin-bottom="0.2cm"/>)"
      R"(<style:text-properties fo:font-family="Liberation Serif" fo:font-size="11pt"/></style:style>)"
      R"(<style:style style:name="H" style:family="paragraph"><style:text-properties fo:font-family="Liberation Sans")"
      R"( fo:font-size="18pt" fo:font-weight="bold"/></style:style>)",
      R"(<text:p text:style-name="H">Notes from the coast</text:p><text:section text:style-name="Sect" text:name="S">)" +
          paragraphs("P", 6, 2) + "</text:section>");
}

std::string sans_fodt() {
  return writer(
      R"(<style:style style:name="P" style:family="paragraph"><style:paragraph-properties fo:margin-bottom="0.3cm"/>)"
      R"(<style:text-properties fo:font-family="DejaVu Sans" fo:font-size="12pt"/></style:style>)",
      paragraphs("P", 3, 1));
}

std::string justified_fodt() {
  // Single lines after the paragraphs.
  std::string lines;
  // Each of these is a paragraph of its own. Justification leaves a paragraph's last line
  // unstretched, so these keep their natural width among the stretched lines above.
  for (const char* line : {"Short line.", "Dear Mrs Waverly,", "Please find the minutes of the meeting attached to this message."})
    lines += std::string("<text:p text:style-name=\"P\">") + line + "</text:p>";
  return writer(
      R"(<style:style style:name="P" style:family="paragraph"><style:paragraph-properties fo:margin-bottom="0.7cm")"
      R"( fo:text-align="justify"/><style:text-properties fo:font-family="Liberation Sans" fo:font-size="11.04pt"/>)"
      R"(</style:style>)",
      paragraphs("P", 4, 3) + lines);
}

std::string tagged_fodt() {
  // A 16 x 16 red PNG.
  const char* png =
      "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR42mP4z8BAEmIY1TCqYfhqAACQ+f8B8u7oVwAAAABJRU5ErkJggg==";
  // Style Br starts a new page before its paragraph, which makes three pages: words around a
  // picture, two paragraphs, and one. The picture is anchored as a character to hold its place
  // between the two texts. The tagging itself comes from the export filter office_pdf chooses, not
  // from this source.
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document)") + kNs +
         R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
         R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
         R"( office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles>)"
         R"(<style:style style:name="Br" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/>)"
         R"(</style:style></office:automatic-styles><office:body><office:text>)"
         R"(<text:p>First page words before the chart.</text:p><text:p><draw:frame draw:name="Chart1")"
         R"( text:anchor-type="as-char" svg:width="4cm" svg:height="4cm"><draw:image><office:binary-data>)" +
         png +
         R"(</office:binary-data></draw:image><svg:title>Sales chart</svg:title></draw:frame></text:p>)"
         R"(<text:p>First page words after the chart.</text:p>)"
         R"(<text:p text:style-name="Br">Second page opening words.</text:p><text:p>Second page closing words.</text:p>)"
         R"(<text:p text:style-name="Br">Third page words.</text:p></office:text></office:body></office:document>)";
}

// Two columns `gap` apart of 10 pt justified Liberation Serif under a
// heading, `after` after each paragraph; with `figure`, a picture and its
// caption across both columns between two such sections, as conference
// papers set them.
std::string gutter_fodt(const std::string& gap, bool figure, const std::string& after = "0.15cm") {
  const char* png =
      "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR42mP4z8BAEmIY1TCqYfhqAACQ+f8B8u7oVwAAAABJRU5ErkJggg==";
  // Cut off inside the name attribute: the users below add a number and the closing quote, so the
  // two sections of one document get the names S1 and S2.
  const std::string section = "<text:section text:style-name=\"Sect\" text:name=\"S";
  std::string body = R"(<text:p text:style-name="H">Notes from the coast</text:p>)";
  if (!figure) {
    body += section + "1\">" + paragraphs("P", 9, 3) + "</text:section>";
  } else {
    // The sections before and after the figure come from the same call, so their text is
    // identical, and a sentence in one is found in the other as well.
    body += section + "1\">" + paragraphs("P", 4, 2) + "</text:section>";
    body += std::string(R"(<text:p text:style-name="C"><draw:frame draw:name="Fig" text:anchor-type="as-char")"
                        R"( svg:width="16cm" svg:height="4cm"><draw:image><office:binary-data>)") +
            png + "</office:binary-data></draw:image></draw:frame></text:p>";
    body += R"(<text:p text:style-name="C">Figure 1: The harbour at dawn, with the ferries and the market seen from the chapel.</text:p>)";
    body += section + "2\">" + paragraphs("P", 4, 2) + "</text:section>";
  }
  // Not made through writer, because the picture needs the draw and svg prefixes, which kNs does
  // not declare.
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document)") + kNs +
         R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
         R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
         R"( office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles>)"
         R"(<style:style style:name="Sect" style:family="section"><style:section-properties>)"
         R"(<style:columns fo:column-count="2" fo:column-gap=")" +
         gap +
         R"("/></style:section-properties></style:style>)"
         R"(<style:style style:name="P" style:family="paragraph"><style:paragraph-properties fo:margin-bottom=")" +
         after +
         R"(" fo:text-align="justify"/><style:text-properties fo:font-family="Liberation Serif" fo:font-size="10pt"/>)"
         R"(</style:style><style:style style:name="C" style:family="paragraph"><style:paragraph-properties)"
         R"( fo:margin-bottom="0.3cm" fo:text-align="center"/><style:text-properties fo:font-family="Liberation Sans")"
         R"( fo:font-size="9pt"/></style:style>)"
         R"(<style:style style:name="H" style:family="paragraph"><style:text-properties fo:font-family="Liberation Sans")"
         R"( fo:font-size="16pt" fo:font-weight="bold"/></style:style>)"
         R"(</office:automatic-styles><office:body><office:text>)" +
         body + "</office:text></office:body></office:document>";
}

// `paragraphs` right-to-left paragraphs of 12 pt DejaVu Sans set from the
// right and ragged on the left, each of `count` sentences (each from the
// next sentence on), `space` below each.
std::string right_to_left_fodt(const std::vector<std::string>& sentences, int paragraphs, std::size_t count,
                               const std::string& space) {
  // Inside this function `paragraphs` is the number passed in and hides the function of that name.
  std::string body;
  for (int i = 0; i < paragraphs; ++i) {
    std::string p;
    // Wraps around the list, which must not be empty. With eight sentences and count 7, paragraph
    // 0 holds sentences 0 to 6 and paragraph 2 holds 2 to 7 and then 0.
    for (std::size_t k = 0; k < count; ++k) p += (k ? " " : "") + sentences[(std::size_t(i) + k) % sentences.size()];
    body += "<text:p text:style-name=\"P\">" + p + "</text:p>";
  }
  // Hebrew and Arabic are set with the complex-script font properties and Latin words with the
  // ordinary ones, so font and size are given for both.
  return writer(
      R"(<style:style style:name="P" style:family="paragraph"><style:paragraph-properties fo:margin-bottom=")" + space +
          R"(" fo:text-align="end" style:writing-mode="rl-tb"/><style:text-properties fo:font-family="DejaVu Sans")"
          R"( fo:font-size="12pt" style:font-name-complex="DejaVu Sans" style:font-family-complex="DejaVu Sans")"
          R"( style:font-size-complex="12pt"/></style:style>)",
      body);
}

// Three paragraphs of the same five sentences, each with an English word.
std::string right_to_left_fodt(const std::vector<std::string>& sentences) {
  // With count equal to the size of the list, each paragraph holds all the sentences, rotated by
  // one from paragraph to paragraph.
  return right_to_left_fodt(sentences, 3, sentences.size(), "0.3cm");
}

std::string hebrew_fodt() {
  return right_to_left_fodt({
      "הספינה יוצאת מהנמל בכל בוקר לפני הזריחה.",
      "הדייגים מתקנים את הרשתות שלהם ליד המזח.",
      "בשוק מוכרים לחם טרי, גבינה ופרחים.",
      "המקהלה שרה בכנסייה כל יום חמישי בערב.",
      "התיירים מגיעים ברכבת הבוקר ושותים Espresso בכיכר.",
  });
}

std::string arabic_fodt() {
  return right_to_left_fodt({
      "تغادر السفينة الميناء كل صباح قبل شروق الشمس.",
      "يصلح الصيادون شباكهم بالقرب من الرصيف.",
      "في السوق يبيعون الخبز الطازج والجبن والزهور.",
      "تغني الجوقة في الكنيسة كل مساء خميس.",
      "يصل السياح بقطار الصباح ويشربون Espresso في الساحة.",
  });
}

// Stores `made` in `dir` as `name`.pdf, renamed into place whole, so that
// tests running at once never read a half-written file.
void keep(const fs::path& made, const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  // The copy is made inside dir because a rename replaces a file in one step only within one file
  // system, and the work folder may lie on another. The process id keeps two processes from
  // writing the same partial file.
  fs::path tmp = dir / (name + ".pdf.part" + std::to_string(::getpid()));
  fs::copy_file(made, tmp, fs::copy_options::overwrite_existing);
  fs::rename(tmp, dir / (name + ".pdf"));
}

// One input document: ext is the file extension, fodt for text or fods for a sheet, and text its
// whole content.
struct Source {
  std::string ext, text;
};

// Makes the documents of `sources` in one LibreOffice run with its PDF
// filter `filter` and stores each PDF in `dir` under its name.
void convert(const std::map<std::string, Source>& sources, const std::string& filter, const fs::path& dir) {
  TempDir work;
  // A profile folder of its own keeps this run apart from any other LibreOffice, which would
  // otherwise share the user's profile and could take over the request or block it.
  std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + work.file("profile"), "--headless",
                                   "--convert-to", filter, "--outdir", work.file("out")};
  for (const auto& [name, src] : sources) {
    // LibreOffice names the PDF after the input file, so the key of the map becomes the name
    // looked for below.
    std::string file = work.file(name + "." + src.ext);
    const std::string& text = src.text;
    write_file(file, Bytes(text.begin(), text.end()));
    argv.push_back(file);
  }
  Run r = run(argv);
  // A first start on a busy machine now and then stops before converting.
  if (r.status != 0) r = run(argv);
  if (r.status != 0) throw std::runtime_error("soffice failed: " + r.out);
  // A zero exit status does not prove that a document was converted, so each output is checked.
  // The whole group is stored, not just the page asked for, so later calls for its other names
  // find them ready.
  for (const auto& entry : sources) {
    fs::path made = fs::path(work.file("out")) / (entry.first + ".pdf");
    if (!fs::exists(made)) throw std::runtime_error("soffice made no " + entry.first + ".pdf: " + r.out);
    keep(made, dir, entry.first);
  }
}

// Eight sentences without a Latin word, unlike those of hebrew_fodt, so that the ragged page runs
// in one direction. The list is built once and lives as long as the program, so the reference
// stays valid.
const std::vector<std::string>& hebrew_sentences() {
  static const std::vector<std::string> s = {
      "הספינה יוצאת מהנמל בכל בוקר לפני הזריחה.", "הדייגים מתקנים את הרשתות שלהם ליד המזח.",
      "בשוק מוכרים לחם טרי, גבינה ופרחים.",       "המקהלה שרה בכנסייה כל יום חמישי בערב.",
      "התיירים מגיעים ברכבת הבוקר לעיר העתיקה.",   "הגנים פורחים לאורך הנהר בכל אביב.",
      "רוכבי האופניים עוצרים לצלם את הפריחה.",     "סמטה צרה עולה מהרציף אל הכיכר הגדולה.",
  };
  return s;
}

const std::vector<std::string>& arabic_sentences() {
  static const std::vector<std::string> s = {
      "تغادر السفينة الميناء كل صباح قبل شروق الشمس.", "يصلح الصيادون شباكهم بالقرب من الرصيف.",
      "في السوق يبيعون الخبز الطازج والجبن والزهور.",  "تغني الجوقة في الكنيسة كل مساء خميس.",
      "يصل السياح بقطار الصباح إلى المدينة القديمة.",  "تزهر البساتين على طول النهر كل ربيع.",
      "يتوقف راكبو الدراجات لتصوير الأزهار.",          "اشترت ثلاثة أقلام الأول أحمر والثاني أزرق.",
  };
  return s;
}

// A Writer page set in vertical lines (top to bottom, the lines from the
// right) of 14 pt `font`: the opening of a novel, three paragraphs.
std::string vertical_fodt(const std::string& font) {
  const char* paras[] = {
      "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。",
      "吾輩はここで始めて人間というものを見た。しかもあとで聞くとそれは書生という人間中で一番獰悪な種族であったそうだ。",
      "この書生というのは時々我々を捕えて煮て食うという話である。しかしその当時は何という考もなかったから別段恐しいとも思わなかった。",
  };
  // The paragraphs carry no writing direction of their own; it comes from the page layout.
  std::string body;
  for (const char* p : paras) body += std::string("<text:p text:style-name=\"P\">") + p + "</text:p>";
  // Needs its own frame because writer has no place for master styles. The vertical direction
  // belongs to page layout PL, which takes effect through the master page "Standard", the one text
  // uses by default. Japanese text takes its font from the asian properties, hence `font` under
  // those names.
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><office:document)") + kNs +
         R"( office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles>)"
         R"(<style:page-layout style:name="PL"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm")"
         R"( fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" fo:margin-right="2cm")"
         R"( style:writing-mode="tb-rl"/></style:page-layout>)"
         R"(<style:style style:name="P" style:family="paragraph"><style:text-properties style:font-name-asian=")" + font +
         R"(" style:font-family-asian=")" + font + R"(" style:font-size-asian="14pt" fo:font-size="14pt"/></style:style>)"
         R"(</office:automatic-styles><office:master-styles><style:master-page style:name="Standard")"
         R"( style:page-layout-name="PL"/></office:master-styles><office:body><office:text>)" +
         body + "</office:text></office:body></office:document>";
}

// A paragraph of `count` of the prose sentences from the `first`.
std::string tex_paragraph(int first, int count) {
  std::string p;
  for (int k = 0; k < count; ++k) p += std::string(k ? " " : "") + kProse[(first + k) % 6];
  // The blank line is what ends a paragraph in TeX; without it, successive calls would run
  // together.
  return p + "\n\n";
}

// pdfTeX pages: "twocolumn" an article in two columns (title, three
// sections); "figure" the same with a figure and its caption across both
// columns at the top of page 2, as conference papers set them;
// "multicol" a page of multicol's balanced columns under a heading;
// "bitmap" a paragraph in bitmap fonts.
std::map<std::string, std::string> tex_sources() {
  // Section k starts at sentence 2k and each paragraph one further on: with three paragraphs, the
  // second section's start at sentences 2, 3 and 4.
  auto sections = [](int paragraphs) {
    std::string s;
    const char* titles[] = {"Harbour", "Market", "Orchards"};
    for (int k = 0; k < 3; ++k) {
      s += std::string("\\section{") + titles[k] + "}\n";
      for (int i = 0; i < paragraphs; ++i) s += tex_paragraph(k * 2 + i, 3);
    }
    return s;
  };
  // Leaves the document open; the entries below add the text and \end{document}.
  const std::string head =
      "\\documentclass[twocolumn,10pt]{article}\n\\usepackage[margin=2cm]{geometry}\n"
      "\\title{Notes from the coast}\n\\author{A. Writer}\n\\date{}\n\\begin{document}\n\\maketitle\n";
  // The starred figure is LaTeX's float across both columns. A solid rule takes the place of a
  // picture, so no image file is needed.
  const std::string figure =
      "\\begin{figure*}[t]\n\\centering\\rule{0.8\\textwidth}{4cm}\n"
      "\\caption{The harbour at dawn, with the ferries and the market seen from the chapel.}\n\\end{figure*}\n";
  std::string multicol =
      "\\documentclass[10pt]{article}\n\\usepackage[margin=2.5cm]{geometry}\n\\usepackage{multicol}\n"
      "\\pagestyle{empty}\n\\begin{document}\n\\section*{Notes from the coast}\n\\begin{multicols}{2}\n";
  // The section heading is set before the multicols environment and so spans the page, while these
  // paragraphs fill its two columns.
  for (int i = 0; i < 5; ++i) multicol += tex_paragraph(i, 2);
  multicol += "\\end{multicols}\n\\end{document}\n";
  // With no font map pdfTeX sets every font as Type 3 bitmaps.
  const std::string bitmap = "\\pdfmapfile{}\n\\documentclass[10pt]{article}\n\\pagestyle{empty}\n"
                             "\\begin{document}\n" + tex_paragraph(0, 2) + "\\end{document}\n";
  return {
      {"bitmap", bitmap},
      {"twocolumn", head + sections(3) + "\\end{document}\n"},
      {"figure", head + figure + sections(5) + "\\end{document}\n"},
      {"multicol", multicol},
  };
}

// The documents made in one LibreOffice run.
std::vector<std::map<std::string, Source>> office_groups() {
  // A group is converted and cached as a whole: asking for one name makes all of its PDFs, and
  // editing one source makes the whole group again. Names must be unique across the groups, since
  // office_pdf takes the last group that holds one. "tagged" is absent because it needs another
  // export filter, and a run has just one.
  return {
      {{"justified", {"fodt", justified_fodt()}}},
      {
          {"gutter10", {"fodt", gutter_fodt("10pt", false)}},
          {"gutter20", {"fodt", gutter_fodt("20pt", false)}},
          {"conference", {"fodt", gutter_fodt("20pt", true)}},
          {"hebrew", {"fodt", hebrew_fodt()}},
          {"arabic", {"fodt", arabic_fodt()}},
          {"sheet", {"fods", sheet_fods()}},
      },
      {
          {"hebrew_ragged", {"fodt", right_to_left_fodt(hebrew_sentences(), 4, 7, "0.4cm")}},
          {"arabic_ragged", {"fodt", right_to_left_fodt(arabic_sentences(), 4, 6, "0.4cm")}},
          {"vertical", {"fodt", vertical_fodt("IPAGothic")}},
          {"vertical_proportional", {"fodt", vertical_fodt("IPAPGothic")}},
          {"spaced", {"fodt", gutter_fodt("0.7cm", false, "0.5cm")}},
          {"spaced_figure", {"fodt", gutter_fodt("20pt", true, "0.5cm")}},
      },
      {
          {"table", {"fods", table_fods()}},
          {"columns", {"fodt", columns_fodt()}},
          {"sans", {"fodt", sans_fodt()}},
      },
  };
}

}  // namespace

const std::vector<std::vector<std::string>>& office_table_cells() {
  // Shared by table_fods and sheet_fods, which paste the cells into XML unescaped, so they must
  // not hold & or <. Each row needs six cells in this order, as the column decides how sheet_fods
  // types a cell. Revenue is Units times Price in every row, for example 372 x 22.98 = 8548.56,
  // but it is stored as a constant, so change the three together.
  static const std::vector<std::vector<std::string>> cells = {
      {"Region", "Units", "Price", "Revenue", "Change", "Rep"},
      {"West Flange", "2662", "$198.72", "$528,992.64", "-24%", "Ana"},
      {"East Bolt", "1722", "$323.83", "$557,635.26", "-21%", "Bo"},
      {"North Gear", "372", "$22.98", "$8,548.56", "11%", "Cy"},
      {"South Pipe", "1285", "$48.56", "$62,399.60", "-12%", "Cy"},
      {"Central Valve", "2298", "$246.09", "$565,514.82", "5%", "Ana"},
      {"Harbor Nut", "534", "$181.52", "$96,931.68", "-13%", "Bo"},
      {"Ridge Spring", "2724", "$180.56", "$491,845.44", "6%", "Ana"},
  };
  return cells;
}

namespace {

// The PDF `name` that `make` stores in a folder (with the others made in
// the same run), made once and kept in the tests' scratch folder
// (QV_TEST_TMP) under a name made from `key`, so that a changed source is
// made again.
Bytes made_once(const std::string& key, const std::string& name, const std::function<void(const fs::path&)>& make) {
  // Holds back other threads of this process, for any key, until the PDF has been read; the file
  // lock further down does the same between processes, for one key.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const char* base = std::getenv("QV_TEST_TMP");
  // An unset or empty QV_TEST_TMP means /tmp. The folder is named after the hash of the key alone,
  // so the pages of one group share it. Folders of earlier keys are left where they are.
  fs::path dir = fs::path(base && *base ? base : "/tmp") / ("office-pages-" + std::to_string(std::hash<std::string>{}(key)));
  // Tests run side by side in processes of their own: one makes the files,
  // the others wait for them instead of starting the program too.
  fs::create_directories(dir.parent_path());
  // The lock file lies beside the folder, not in it, because the folder does not exist until keep
  // creates it.
  const std::string lock_path = dir.string() + ".lock";
  // O_CLOEXEC keeps the programs started by make from inheriting the descriptor. A lock taken by
  // flock lasts while any copy of the descriptor is open, so a lingering child could otherwise
  // hold it after this function returns.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + lock_path);
  // Closing the descriptor gives up the lock, also when make throws. The lock file itself stays on
  // disk for the next caller.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{fd};
  // Checked under the lock, so a process that waited while another made the files finds its PDF
  // here and starts nothing. keep renames files into place whole, so one that exists is complete.
  if (!fs::exists(dir / (name + ".pdf"))) make(dir);
  return read_file((dir / (name + ".pdf")).string());
}

}  // namespace

Bytes office_pdf(const std::string& name) {
  const bool tagged = name == "tagged";
  std::map<std::string, Source> sources;
  // The matching group is copied, because the list office_groups returns lives no longer than this
  // loop.
  for (const auto& group : office_groups())
    if (group.count(name)) sources = group;
  if (tagged) sources = {{"tagged", {"fodt", tagged_fodt()}}};
  // Thrown before any lock is taken or program started, so a misspelt name fails at once.
  if (!sources.count(name)) throw std::invalid_argument("no office page " + name);
  const std::string filter =
      tagged ? R"(pdf:writer_pdf_Export:{"UseTaggedPDF":{"type":"boolean","value":"true"}})" : "pdf";
  // The filter and every name and text of the group go into the key, so a change to any of these
  // leads to a new folder.
  std::string all = filter;
  for (const auto& [n, src] : sources) all += n + src.text;
  return made_once(all, name, [&](const fs::path& dir) {
    try {
      // convert itself runs LibreOffice a second time after a failure, so up to four runs happen
      // before an error reaches the test. The second call starts over with a fresh work folder and
      // profile. File system errors derive from std::runtime_error and are retried as well.
      convert(sources, filter, dir);
    } catch (const std::runtime_error&) {
      // LibreOffice now and then stops on start-up on a busy machine: once more.
      convert(sources, filter, dir);
    }
  });
}

Bytes tex_pdf(const std::string& name) {
  const std::map<std::string, std::string> sources = tex_sources();
  auto it = sources.find(name);
  if (it == sources.end()) throw std::invalid_argument("no TeX page " + name);
  // Unlike an office group, each TeX page has a folder of its own, as its name and source are the
  // key. The prefix sets these keys apart from those of office_pdf.
  return made_once("pdflatex" + it->first + it->second, name, [&](const fs::path& dir) {
    TempDir work;
    const std::string tex = work.file(name + ".tex");
    write_file(tex, Bytes(it->second.begin(), it->second.end()));
    // Twice, as LaTeX sets floats and references on its second run.
    for (int pass = 0; pass < 2; ++pass) {
      // nonstopmode keeps pdfTeX from waiting for input, and halt-on-error turns the first error
      // into a failed status. Both passes write to the same folder, so the second reads the
      // auxiliary files of the first.
      Run r = run({"pdflatex", "-interaction=nonstopmode", "-halt-on-error", "-output-directory", work.path(), tex});
      if (r.status != 0) throw std::runtime_error("pdflatex failed: " + r.out);
    }
    keep(work.file(name + ".pdf"), dir, name);
  });
}

Bytes rotated_pdf(const Bytes& pdf, int degrees) {
  TempDir dir;
  write_file(dir.file("in.pdf"), pdf);
  // A sign makes qpdf turn the pages relative to the rotation they already have; without one it
  // would set the rotation outright. So 90 becomes "+90", while -90 already carries its sign.
  std::string turn = (degrees < 0 ? "" : "+") + std::to_string(degrees);
  Run r = run({"qpdf", "--rotate=" + turn, dir.file("in.pdf"), dir.file("out.pdf")});
  // qpdf also exits with a nonzero status when it has only warnings, so a PDF it merely warns
  // about fails here too.
  if (r.status != 0) throw std::runtime_error("qpdf --rotate failed: " + r.out);
  return read_file(dir.file("out.pdf"));
}

// w and h are the page's size before the turn, and the turn is clockwise with y measured downward
// from the top. On a 612 x 792 page, x 72, y 100, 50 wide and 20 high becomes 672, 72, 20, 50 at
// 90 degrees, 490, 672, 50, 20 at 180 and 100, 490, 20, 50 at 270.
engine::MatchRect turned_rect(const engine::MatchRect& r, int degrees, float w, float h) {
  switch (degrees) {
    case 90:
      return {h - r.y_pts - r.h_pts, r.x_pts, r.h_pts, r.w_pts};
    case 180:
      return {w - r.x_pts - r.w_pts, h - r.y_pts - r.h_pts, r.w_pts, r.h_pts};
    case 270:
      return {r.y_pts, w - r.x_pts - r.w_pts, r.h_pts, r.w_pts};
    // Other angles come back unchanged, including -90 and 450, so reduce the angle to 0, 90, 180
    // or 270 before calling.
    default:
      return r;
  }
}

}  // namespace qv::test
