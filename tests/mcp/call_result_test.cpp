#include <gtest/gtest.h>

#include "mcp/client.h"

namespace varnix {
namespace {

TEST(McpCallResult, Parts) {
  const json result = json::parse(R"({
    "content": [
      {"type": "text", "text": "eins"},
      {"type": "image", "mimeType": "image/png", "data": "iVBORw0KGgo="},
      {"type": "resource_link", "uri": "file:///a.txt", "name": "a"},
      {"type": "resource", "resource": {"uri": "mem://b", "text": "eingebettet"}},
      {"type": "resource", "resource": {"uri": "mem://c", "mimeType": "application/gzip", "blob": "H4sI"}},
      {"type": "audio", "mimeType": "audio/wav", "data": "UklG"}
    ],
    "isError": true
  })");
  const McpCallResult r = callResultFromJson(result);
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(r.text,
            "eins\n[Verweis: file:///a.txt (a)]\neingebettet\n[Eingebettete Datei: mem://c, application/gzip]\n"
            "[Audio: audio/wav]");
  ASSERT_EQ(r.pictures.size(), 1u);
  EXPECT_EQ(r.pictures[0].mimeType, "image/png");
  EXPECT_EQ(r.pictures[0].base64, "iVBORw0KGgo=");
}

TEST(McpCallResult, StructuredWithoutTextBecomesText) {
  const McpCallResult r = callResultFromJson(json::parse(R"({"content": [], "structuredContent": {"sum": 3}})"));
  ASSERT_TRUE(r.structured.has_value());
  EXPECT_EQ((*r.structured)["sum"], 3);
  EXPECT_EQ(r.text, "{\n  \"sum\": 3\n}");
  EXPECT_FALSE(r.isError);
  const McpCallResult both =
      callResultFromJson(json::parse(R"({"content": [{"type": "text", "text": "3"}], "structuredContent": {"sum": 3}})"));
  EXPECT_EQ(both.text, "3");
}

TEST(McpCallResult, ToolEntries) {
  auto t = toolFromJson(json::parse(R"({"name": "lies", "description": "d", "annotations": {"readOnlyHint": true, "title": "Lesen"}})"));
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->readOnly);
  EXPECT_EQ(t->title, "Lesen");
  EXPECT_EQ(t->inputSchema, json::parse(R"({"type": "object"})"));
  EXPECT_FALSE(toolFromJson(json::parse(R"({"description": "ohne Namen"})")).has_value());
  // A server's odd types are read as absent, never thrown.
  auto odd = toolFromJson(json::parse(R"({"name": "w", "title": 5, "annotations": {"readOnlyHint": "ja"}})"));
  ASSERT_TRUE(odd.has_value());
  EXPECT_FALSE(odd->readOnly);
  EXPECT_EQ(odd->title, "");
  const McpCallResult r = callResultFromJson(json::parse(R"({"isError": "ja", "content": [{"type": "text", "text": 1}, 7]})"));
  EXPECT_FALSE(r.isError);
  EXPECT_EQ(r.text, "");
}

}  // namespace
}  // namespace varnix
