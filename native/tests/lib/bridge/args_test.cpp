// Argument decoding: every kind's accepted and refused values, records,
// enumerations, byte buffers and the argument object itself.
#include "support/bridge_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace qv;
using lib::Call;
using test::error_of;
using test::json_of;
using lib::CommandTable;
using lib::Lane;

namespace {

// Decode<Opts> fills this aggregate by position, so the order of the fields must stay that of its
// braces: two booleans swapped here would still compile and answer the wrong way round.
struct Opts {
  bool match_case;
  bool whole_word;
};
// The two fields differ in how they may be left out. A title that is absent or null becomes
// nullopt, while a count that is absent becomes 7 and a null count is refused.
struct Patch {
  std::optional<std::string> title;
  std::uint32_t count;
};
// The order of the enumerators must match the list of names in Decode<Kind>, because a name is
// turned into a value by its position alone.
enum class Kind { None, Image, Text };

}  // namespace

// A specialisation of a qv::lib template can't be declared inside the unnamed namespace, so that
// namespace closes here and opens again below. All three specialisations must come before
// register_echoes, whose arg<Opts>, arg<Patch> and arg<Kind> would otherwise instantiate the
// general template first.
template <>
struct qv::lib::Decode<Opts> {
  static Opts read(Json& v) {
    // The record name and the key list both reach the caller: `[true]` is refused with "expected
    // struct SearchOptions with 2 elements". The list also gives the order in which the array form
    // is read, so `[true,false]` means matchCase true, wholeWord false.
    RecordReader r(v, "SearchOptions", {"matchCase", "wholeWord"});
    // Braced initialisers are evaluated left to right, which is why an empty object is reported as
    // missing `matchCase` and not `wholeWord`.
    return {r.required<bool>("matchCase"), r.required<bool>("wholeWord")};
  }
};
template <>
struct qv::lib::Decode<Patch> {
  static Patch read(Json& v) {
    RecordReader r(v, "Patch", {"title", "count"});
    // An empty object gives nullopt and 7, echoed as `[null,7]`; the array form `[null,3]` gives
    // nullopt and 3.
    return {r.optional<std::string>("title"), r.with_default<std::uint32_t>("count", 7)};
  }
};
template <>
struct qv::lib::Decode<Kind> {
  // The cast relies on decode_enum giving the position in this list: "image" is at 1, which is
  // Kind::Image. Matching is by exact case, so "Image" is an unknown variant.
  static Kind read(Json& v) { return Kind(decode_enum(v, "ClipboardKind", {"none", "image", "text"})); }
};

namespace {

// One command per kind: reads `v` and answers it as JSON.
void register_echoes(CommandTable& t) {
  // The handler copies `read`, since the table keeps it after register_echoes has returned. `t` is
  // captured by reference only in the outer lambda, which is not used beyond this function.
  auto echo = [&t](const char* name, auto read) {
    t.add(name, Lane::Main, [read](Call& c) { return lib::json_reply(read(c)); });
  };
  echo("t_u8", [](Call& c) { return c.arg<std::uint8_t>("v"); });
  echo("t_u16", [](Call& c) { return c.arg<std::uint16_t>("v"); });
  echo("t_u32", [](Call& c) { return c.arg<std::uint32_t>("v"); });
  echo("t_u64", [](Call& c) { return c.arg<std::uint64_t>("v"); });
  // A float 0.1 widened to double would print as 0.10000000149011612; json_f32 is what lets the
  // answer be `0.1`.
  echo("t_f32", [](Call& c) { return json_f32(c.arg<float>("v")); });
  echo("t_f64", [](Call& c) { return c.arg<double>("v"); });
  echo("t_bool", [](Call& c) { return c.arg<bool>("v"); });
  echo("t_string", [](Call& c) { return c.arg<std::string>("v"); });
  // The declared return type is needed for `v` to be tested and unwrapped by hand: nullopt is
  // answered as null, whereas an empty string stays `""` and is not taken for a missing one.
  echo("t_opt", [](Call& c) {
    auto v = c.arg<std::optional<std::string>>("v");
    return v ? Json(*v) : Json(nullptr);
  });
  // Bytes are answered as a list of numbers, so a blob and a JSON array with the same content give
  // the same text and can be compared alike.
  echo("t_bytes", [](Call& c) { return Json(c.arg<Bytes>("v")); });
  echo("t_list", [](Call& c) { return Json(c.arg<std::vector<std::uint32_t>>("v")); });
  echo("t_strings", [](Call& c) { return Json(c.arg<std::vector<std::string>>("v")); });
  echo("t_pair", [](Call& c) { return Json(c.arg<std::vector<std::array<double, 2>>>("v")); });
  // Two booleans in Json's braces make an array, so the answer `[true,false]` shows the fields in
  // order without their keys.
  echo("t_record", [](Call& c) {
    auto o = c.arg<Opts>("v");
    return Json{o.match_case, o.whole_word};
  });
  echo("t_patch", [](Call& c) {
    auto p = c.arg<Patch>("v");
    return Json{p.title ? Json(*p.title) : Json(nullptr), p.count};
  });
  // Answered as the enumerator's number, so that a list of names out of step with Kind shows up:
  // "image" must give 1.
  echo("t_enum", [](Call& c) { return int(c.arg<Kind>("v")); });
  // Two arguments: the first that cannot be read answers.
  echo("t_two", [](Call& c) {
    // The order of these reads decides, not the order in the text: `{"b":true,"a":3}` still gives
    // `[3,true]`, and with both values bad the answer is about `a`.
    auto a = c.arg<std::uint16_t>("a");
    auto b = c.arg<bool>("b");
    return Json{a, b};
  });
  // Asks for no argument, which lets a payload that isn't JSON at all still be answered with
  // "ran".
  echo("t_none", [](Call&) { return "ran"; });
  echo("t_path", [](Call& c) { return c.arg<lib::FilePath>("v").value; });
}

// One row of the table below. `args` is the raw payload text, so it may be empty or malformed on
// purpose.
struct Case {
  const char* command;
  const char* args;
  const char* expected;  // the JSON answered, or the reason after "invalid args ...: "
};

// The rows run in the suite "Kinds/Decoding", apart from the plain "Decoding" suite of the TESTs
// further down, which don't use this fixture.
class Decoding : public ::testing::TestWithParam<Case> {};

TEST_P(Decoding, AnswersTheValueOrTheReadersReason) {
  // Built on the first row and shared by the later ones; the echo handlers keep nothing between
  // calls, so the rows don't depend on their order.
  static test::Bridge* bridge = new test::Bridge(register_echoes, false);
  const Case& c = GetParam();
  lib::Reply r = bridge->call(c.command, c.args);
  std::string got = json_of(r);
  const std::string prefix = "error: invalid args `";
  // Only a decoding error is shortened. Any other answer, including an error of another form, is
  // compared whole and so fails visibly.
  if (got.rfind(prefix, 0) == 0) {
    // "invalid args `v` for command `t_u16`: <reason>"
    auto colon = got.find("`: ");
    ASSERT_NE(colon, std::string::npos) << got;
    // Skips the three characters found, backtick, colon and space. The backtick closing the key is
    // followed by " for", so the first match is the one after the command name, even if the reason
    // holds backticks too.
    got = got.substr(colon + 3);
  }
  EXPECT_EQ(got, c.expected) << c.command << " " << c.args;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Decoding,
    ::testing::Values(
        // Unsigned integers: range, sign, wholeness, type.
        Case{"t_u16", R"({"v":65535})", "65535"},
        Case{"t_u16", R"({"v":0})", "0"},
        Case{"t_u16", R"({"v":70000})", "invalid value: integer `70000`, expected u16"},
        Case{"t_u16", R"({"v":-1})", "invalid value: integer `-1`, expected u16"},
        Case{"t_u16", R"({"v":1.5})", "invalid type: floating point `1.5`, expected u16"},
        Case{"t_u16", R"({"v":2.0})", "invalid type: floating point `2.0`, expected u16"},
        Case{"t_u16", R"({"v":"5"})", "invalid type: string \"5\", expected u16"},
        Case{"t_u16", R"({"v":null})", "invalid type: null, expected u16"},
        Case{"t_u16", R"({"v":true})", "invalid type: boolean `true`, expected u16"},
        Case{"t_u16", R"({"v":[1]})", "invalid type: sequence, expected u16"},
        Case{"t_u16", R"({"v":{}})", "invalid type: map, expected u16"},
        Case{"t_u8", R"({"v":256})", "invalid value: integer `256`, expected u8"},
        Case{"t_u32", R"({"v":4294967295})", "4294967295"},
        Case{"t_u32", R"({"v":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        Case{"t_u64", R"({"v":18446744073709551615})", "18446744073709551615"},
        Case{"t_u64", R"({"v":-3})", "invalid value: integer `-3`, expected u64"},
        Case{"t_u64", R"({"v":1e3})", "invalid type: floating point `1000.0`, expected u64"},
        // Floats take any number.
        Case{"t_f32", R"({"v":2})", "2.0"},
        Case{"t_f32", R"({"v":0.1})", "0.1"},
        Case{"t_f32", R"({"v":"x"})", "invalid type: string \"x\", expected f32"},
        Case{"t_f64", R"({"v":-7})", "-7.0"},
        // Booleans are true and false only.
        Case{"t_bool", R"({"v":false})", "false"},
        Case{"t_bool", R"({"v":1})", "invalid type: integer `1`, expected a boolean"},
        Case{"t_bool", R"({"v":0})", "invalid type: integer `0`, expected a boolean"},
        // Strings; only the optional string may be null or absent.
        Case{"t_string", R"({"v":"a\u00e9"})", "\"a\u00e9\""},
        Case{"t_string", R"({"v":null})", "invalid type: null, expected a string"},
        Case{"t_string", R"({})", "command t_string missing required key v"},
        Case{"t_opt", R"({})", "null"},
        Case{"t_opt", R"({"v":null})", "null"},
        Case{"t_opt", R"({"v":""})", "\"\""},
        Case{"t_opt", R"({"v":5})", "invalid type: integer `5`, expected a string"},
        // Byte arrays.
        Case{"t_bytes", R"({"v":[0,1,255]})", "[0,1,255]"},
        Case{"t_bytes", R"({"v":[]})", "[]"},
        Case{"t_bytes", R"({"v":[0,256]})", "invalid value: integer `256`, expected u8"},
        Case{"t_bytes", R"({"v":[1,-1]})", "invalid value: integer `-1`, expected u8"},
        Case{"t_bytes", R"({"v":[1,1.5]})", "invalid type: floating point `1.5`, expected u8"},
        Case{"t_bytes", R"({"v":"AAEC"})", "invalid type: string \"AAEC\", expected a sequence"},
        Case{"t_bytes", R"({"v":{"$qvbytes":3}})", "invalid value: 3, expected an attached byte buffer"},
        // Lists and pairs.
        Case{"t_list", R"({"v":[1,2,300]})", "[1,2,300]"},
        Case{"t_list", R"({"v":[1,"a"]})", "invalid type: string \"a\", expected u32"},
        Case{"t_list", R"({"v":5})", "invalid type: integer `5`, expected a sequence"},
        Case{"t_strings", R"({"v":[]})", "[]"},
        Case{"t_strings", R"({"v":[1]})", "invalid type: integer `1`, expected a string"},
        Case{"t_pair", R"({"v":[[612,792],[595.5,842]]})", "[[612.0,792.0],[595.5,842.0]]"},
        Case{"t_pair", R"({"v":[[612]]})", "invalid length 1, expected a tuple of size 2"},
        Case{"t_pair", R"({"v":[[1,2,3]]})", "invalid length 3, expected a tuple of size 2"},
        // Records: objects (other keys ignored) or arrays in field order.
        Case{"t_record", R"({"v":{"matchCase":true,"wholeWord":false,"x":1}})", "[true,false]"},
        Case{"t_record", R"({"v":{"wholeWord":true}})", "missing field `matchCase`"},
        Case{"t_record", R"({"v":{}})", "missing field `matchCase`"},
        Case{"t_record", R"({"v":{"matchCase":true}})", "missing field `wholeWord`"},
        Case{"t_record", R"({"v":{"matchCase":true,"wholeWord":true,"matchCase":false}})",
             "duplicate field `matchCase`"},
        Case{"t_record", R"({"v":{"matchCase":true,"wholeWord":"no"}})",
             "invalid type: string \"no\", expected a boolean"},
        Case{"t_record", R"({"v":[true,false]})", "[true,false]"},
        Case{"t_record", R"({"v":[true]})", "invalid length 1, expected struct SearchOptions with 2 elements"},
        Case{"t_record", R"({"v":[1,0]})", "invalid type: integer `1`, expected a boolean"},
        Case{"t_record", R"({"v":"x"})", "invalid type: string \"x\", expected struct SearchOptions"},
        Case{"t_patch", R"({"v":{}})", "[null,7]"},
        Case{"t_patch", R"({"v":{"title":null,"count":2}})", "[null,2]"},
        Case{"t_patch", R"({"v":{"title":"T","count":null}})", "invalid type: null, expected u32"},
        Case{"t_patch", R"({"v":[null,3]})", "[null,3]"},
        // Enumerations.
        Case{"t_enum", R"({"v":"image"})", "1"},
        Case{"t_enum", R"({"v":"both"})", "unknown variant `both`, expected one of `none`, `image`, `text`"},
        Case{"t_enum", R"({"v":"Image"})", "unknown variant `Image`, expected one of `none`, `image`, `text`"},
        Case{"t_enum", R"({"v":2})", "invalid type: integer `2`, expected enum ClipboardKind"},
        // The argument object: order of reading, repeats, other shapes.
        Case{"t_two", R"({"b":true,"a":3,"z":[]})", "[3,true]"},
        Case{"t_two", R"({"a":-1,"b":"x"})", "invalid value: integer `-1`, expected u16"},
        Case{"t_two", R"({"a":1,"b":1})", "invalid type: integer `1`, expected a boolean"},
        Case{"t_two", R"({"a":1,"a":2,"b":true})", "duplicate field `a`"},
        Case{"t_two", R"([1,true])", "invalid type: sequence, expected a map"},
        Case{"t_two", R"({"a":1,)", "parse error at line 1, column 8: syntax error while parsing object key - unexpected end of input; "
             "expected string literal"},
        Case{"t_two", "", "command t_two missing required key a"},
        Case{"t_none", R"(not json)", "\"ran\""},
        // File paths: absolute, and never cut short by a NUL.
        Case{"t_path", R"({"v":"/tmp/x.pdf"})", "\"/tmp/x.pdf\""},
        Case{"t_path", R"({"v":"/tmp/x.pdf\u0000.txt"})",
             "invalid value: string \"/tmp/x.pdf\\u0000.txt\", expected an absolute path with no NUL character"},
        Case{"t_path", R"({"v":"x.pdf"})", "invalid value: string \"x.pdf\", expected an absolute path with no NUL character"},
        Case{"t_path", R"({"v":""})", "invalid value: string \"\", expected an absolute path with no NUL character"},
        Case{"t_path", R"({"v":null})", "invalid type: null, expected a string"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // Drops "t_" and adds the row's position, so the first row is named "u16_0". The position
      // keeps names unique where a command has several rows, and a row inserted midway renames
      // those after it.
      return std::string(info.param.command).substr(2) + "_" + std::to_string(info.index);
    });

// Checks the part of the message that the table test cuts off. In the first call `b` is missing as
// well, but `a` fails first and is the one named.
TEST(Decoding, ErrorNamesTheKeyAndTheCommand) {
  test::Bridge bridge(register_echoes, false);
  EXPECT_EQ(error_of(bridge.call("t_two", R"({"a":70000})")),
            "invalid args `a` for command `t_two`: invalid value: integer `70000`, expected u16");
  EXPECT_EQ(error_of(bridge.call("t_two", R"({"a":1})")),
            "invalid args `b` for command `t_two`: command t_two missing required key b");
}

// The raw strings hand the parser the six characters of the escape, not a character. In the first
// call the closing quote of `b` is the 19th character, which is the column reported.
TEST(Decoding, TextThatCannotBeReadNamesTheKeyHoldingIt) {
  test::Bridge bridge(register_echoes, false);
  const std::string surrogate =
      "parse error at line 1, column 19: syntax error while parsing value - invalid string: surrogate "
      "U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'";
  // The fault lies in `b`, read second: the answer names `b`, not `a`.
  EXPECT_EQ(error_of(bridge.call("t_two", R"({"a":1,"b":"\ud800"})")),
            "invalid args `b` for command `t_two`: " + surrogate);
  // Here the fault is nested inside `b`, and `b` stands before `a` in the text although the
  // command reads `a` first.
  EXPECT_THAT(error_of(bridge.call("t_two", R"({"b":{"x":["\ud800"]},"a":1})")),
              ::testing::StartsWith("invalid args `b` for command `t_two`: parse error"));
  // Outside every value the key read is named.
  EXPECT_THAT(error_of(bridge.call("t_two", R"({"a":1,"\ud800":1})")),
              ::testing::StartsWith("invalid args `a` for command `t_two`: parse error"));
}

TEST(Decoding, BytesArriveAsBlobsOrAsNumbers) {
  test::Bridge bridge(register_echoes, false);
  // A blob, named by its placeholder.
  EXPECT_EQ(json_of(bridge.call("t_bytes", R"({"v":{"$qvbytes":0}})", {Bytes{9, 8, 7}})), "[9,8,7]");
  // One blob named twice is read twice.
  bool twice = false;
  {
    // The handler writes to `twice` by reference, so the flag lives outside this block and is
    // checked once the dispatcher is gone.
    lib::CommandTable t;
    t.add("t_twice", Lane::Main, [&](Call& c) {
      auto a = c.arg<Bytes>("a");
      auto b = c.arg<Bytes>("b");
      // Comparing with the known bytes as well matters: two empty buffers would be equal to each
      // other.
      twice = a == b && a == Bytes{1, 2};
      return lib::null_reply();
    });
    lib::ManagedStates states;
    test::RecordingSink sink;
    // `states` and `sink` are declared before the dispatcher that is given them, so they are
    // destroyed after it.
    lib::Dispatcher d(std::move(t), states, sink);
    // Both placeholders carry index 0 and just one blob is attached, so a first read that emptied
    // the blob would spoil the second.
    d.invoke({"t_twice", R"({"a":{"$qvbytes":0},"b":{"$qvbytes":0}})", {Bytes{1, 2}}, "main", ""},
             [](lib::Reply) {});
  }
  // Also fails if the handler never ran or a read was refused, as the flag then keeps its false.
  EXPECT_TRUE(twice);
  // A payload that is one byte buffer instead of an object.
  EXPECT_EQ(error_of(bridge.call("t_bytes", R"({"$qvbytes":0})", {Bytes{1}})),
            "invalid args `v` for command `t_bytes`: expected a value for key v but the call used a bytes payload");
}

TEST(Decoding, AMillionNumbersAreReadAndOneBadByteRefusesThemAll) {
  test::Bridge bridge(
      [](CommandTable& t) {
        // Answers only the count, which spares the test a reply of a million numbers.
        t.add("t_size", Lane::Main, [](Call& c) { return lib::json_reply(c.arg<Bytes>("v").size()); });
      },
      false);
  std::string text = R"({"v":[)";
  // Each number leaves a comma behind it, so the text needs one more element to close: "0" makes
  // 1,000,001 values in all.
  for (int i = 0; i < 1'000'000; ++i) text += std::to_string(i % 256) + ",";
  std::string good = text + "0]}";
  EXPECT_EQ(json_of(bridge.call("t_size", good)), "1000001");
  // The bad value comes last, after a million good ones, so none of those may be answered before
  // the whole list has been checked.
  std::string bad = text + "300]}";
  EXPECT_EQ(error_of(bridge.call("t_size", bad)),
            "invalid args `v` for command `t_size`: invalid value: integer `300`, expected u8");
}

TEST(Decoding, LargeArgumentTextsReadTheSameAsSmallOnes) {
  test::Bridge bridge(register_echoes, false);
  std::string numbers;
  Bytes expected;
  for (int i = 0; i < 40000; ++i) {
    // The separator has a space, unlike the million-number text above, so white space between the
    // numbers is covered too. The text comes to about 183,000 characters.
    numbers += (i ? ", " : "") + std::to_string(i % 256);
    expected.push_back(std::uint8_t(i % 256));
  }
  const std::string array = "[" + numbers + "]";
  EXPECT_EQ(json_of(bridge.call("t_bytes", R"({"v": )" + array + "}")), Json(expected).dump());
  // Small numbers in a list of wider integers, and a list inside a record.
  EXPECT_EQ(json_of(bridge.call("t_list", R"({"v":)" + array + "}")), Json(expected).dump());
  // The same characters inside a string stay a string.
  EXPECT_EQ(json_of(bridge.call("t_string", R"({"v":")" + array + R"("})")), Json(array).dump());
  // What the reader refuses is refused with its own words and position.
  EXPECT_EQ(error_of(bridge.call("t_bytes", R"({"v":[)" + numbers + ",256]}")),
            "invalid args `v` for command `t_bytes`: invalid value: integer `256`, expected u8");
  // JSON allows no leading zero, so `0` is read as a complete number and the `1` after it is the
  // fault. The text ends in `01]}`, which puts that `1` two characters before the last, at column
  // size() - 2 counted from 1.
  std::string leading_zero = R"({"v":[)" + numbers + ",01]}";
  EXPECT_EQ(error_of(bridge.call("t_bytes", leading_zero)),
            "invalid args `v` for command `t_bytes`: parse error at line 1, column " +
                std::to_string(leading_zero.size() - 2) +
                ": syntax error while parsing array - unexpected number literal; expected ']'");
  // A payload that is one array is still no argument object.
  EXPECT_EQ(error_of(bridge.call("t_bytes", array)),
            "invalid args `v` for command `t_bytes`: invalid type: sequence, expected a map");
}

}  // namespace
