#include "model/repair_json.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

TEST(RepairJson, Rules) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"valid JSON stays", R"({"a": [1, 2], "b": "x"})", R"({"a": [1, 2], "b": "x"})"},
      {"comma before brace", R"({"a": 1,})", R"({"a": 1})"},
      {"comma before bracket across white space", "[1, 2,\n\t ]", "[1, 2\n\t ]"},
      {"comma followed by nothing stays", "{\"a\": 1,  \n", "{\"a\": 1,  \n"},
      {"comma inside a string stays", R"({"a": ",}"})", R"({"a": ",}"})"},
      {"raw line break and tab in a string", "{\"a\": \"x\ny\tz\"}", R"({"a": "x\ny\tz"})"},
      {"carriage return in a string dropped", "{\"a\": \"x\r\ny\"}", R"({"a": "x\ny"})"},
      {"line break outside a string kept", "{\n\"a\": 1\n}", "{\n\"a\": 1\n}"},
      {"other control character", std::string("{\"a\": \"x\x01y\"}"), R"({"a": "x\u0001y"})"},
      {"valid escapes kept", R"({"a": "\" \\ \/ \b \f \n \r \t \u00e4"})", R"({"a": "\" \\ \/ \b \f \n \r \t \u00e4"})"},
      {"stray backslash doubled", R"({"a": "C:\Users\x"})", R"({"a": "C:\\Users\\x"})"},
      {"escaped quote does not end the string", R"({"a": "\",}"})", R"({"a": "\",}"})"},
      {"fenced block with word", "  ```json\n{\"a\": 1,}\n```\n", R"({"a": 1})"},
      {"fenced block without word", "```\n[1,]\n```", "[1]"},
      {"umlauts copied", "{\"ä\": \"ö\n\"}", R"({"ä": "ö\n"})"},
      {"fence only in the middle is not unwrapped", "x ```a``` y", "x ```a``` y"},
  };
  for (const auto& c : cases) EXPECT_EQ(repairJSON(c.in), c.want) << c.name;
}

TEST(RepairJson, RepairedTextDecodes) {
  std::string broken = "```json\n{\"path\": \"a.txt\", \"content\": \"Zeile 1\nZeile \\d\",\n}\n```";
  auto decoded = decodeJson(repairJSON(broken));
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ((*decoded)["content"], "Zeile 1\nZeile \\d");
}

TEST(RepairJson, DecodeHelpers) {
  auto bad = decodeJson("{\"a\": }");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().text().starts_with("[json.exception"));
  EXPECT_NE(bad.error().text().find("column"), std::string::npos);

  EXPECT_EQ(decodeRepaired("[1, 2,]"), json::parse("[1,2]"));
  EXPECT_EQ(decodeRepaired("nicht json"), std::nullopt);
}

}  // namespace
}  // namespace varnix
