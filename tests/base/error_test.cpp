/*
 * Tests Error: wrapping with a %w placeholder, kind checks through the cause chain, typed
 * payloads, German errno texts, and Result built from fail.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/context.h"

namespace varnix {
namespace {

struct ServerStatus {
  int status;
};

TEST(Error, WrapKeepsCauseKindAndPayload) {
  Error inner = Error("Verbindung weg", ErrorKind::DeadlineExceeded).withPayload(ServerStatus{503});
  // %w is replaced by the inner text. The outer kind is Other, yet is() searches the causes and
  // payload<T>() finds the inner payload by type, giving nullptr for a type never attached.
  Error outer = Error::wrap("Modell-Aufruf: %w (erneut versuchen)", inner);
  EXPECT_EQ(outer.text(), "Modell-Aufruf: Verbindung weg (erneut versuchen)");
  EXPECT_EQ(outer.kind(), ErrorKind::Other);
  EXPECT_TRUE(outer.is(ErrorKind::DeadlineExceeded));
  EXPECT_FALSE(outer.is(ErrorKind::Cancelled));
  ASSERT_NE(outer.payload<ServerStatus>(), nullptr);
  EXPECT_EQ(outer.payload<ServerStatus>()->status, 503);
  EXPECT_EQ(outer.payload<int>(), nullptr);
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.root().text(), "Verbindung weg");
}

TEST(Error, WrapWithoutPlaceholderKeepsFormat) {
  // Without %w the format is used as the text unchanged. The given kind applies to the outer
  // error, while the cause is still reachable through root().
  Error outer = Error::wrap("Fester Text", Error("innen"), ErrorKind::NotRepository);
  EXPECT_EQ(outer.text(), "Fester Text");
  EXPECT_EQ(outer.kind(), ErrorKind::NotRepository);
  EXPECT_EQ(outer.root().text(), "innen");
}

TEST(Error, OuterPayloadShadowsInner) {
  Error inner = Error("a").withPayload(ServerStatus{1});
  // Lookup stops at the nearest payload of the type, so the outer 2 hides the inner 1.
  Error outer = Error::wrap("%w", inner).withPayload(ServerStatus{2});
  EXPECT_EQ(outer.payload<ServerStatus>()->status, 2);
}

TEST(Error, ErrnoTextsAreGerman) {
  // errnoError appends a German text for the code, maps ENOENT to NotFound and attaches the code
  // as an Errno payload.
  Error e = errnoError("Datei a.txt lesen", ENOENT);
  EXPECT_EQ(e.text(), "Datei a.txt lesen: nicht gefunden");
  EXPECT_TRUE(e.is(ErrorKind::NotFound));
  ASSERT_NE(e.payload<Errno>(), nullptr);
  EXPECT_EQ(e.payload<Errno>()->code, ENOENT);
  EXPECT_EQ(errnoError("x", EACCES).text(), "x: Zugriff verweigert");
}

TEST(Error, ResultCarriesErrorOrValue) {
  auto half = [](int v) -> Result<int> {
    // fail converts into the error side of Result<int>.
    if (v % 2 != 0) return fail("ungerade Zahl");
    return v / 2;
  };
  EXPECT_EQ(half(8).value(), 4);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().text(), "ungerade Zahl");
}

}  // namespace
}  // namespace varnix
