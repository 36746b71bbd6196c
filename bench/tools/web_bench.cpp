// web_fetch of a 2 MB HTML page served on loopback, to text (CPU time of the
// fetching thread), and check_page of a small page with the browser start
// included (wall time).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tools/html/parse.h"
#include "tools/html/text.h"
#include "tools/html/tokenizer.h"
#include "tools/page/check.h"
#include "tools/toolbox.h"
#include "tools/web/web_tools.h"

namespace {

namespace fs = std::filesystem;

// A page of articles, tables, lists and links, as large as asked.
std::string bigPage(size_t bytes) {
  std::string html = "<!doctype html><html><head><title>Groß</title><style>body{}</style></head><body><nav>Menü</nav>";
  for (int i = 0; html.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    html += "<article><h2>Abschnitt " + n + "</h2><p>Ein Absatz mit <a href=\"/seite/" + n +
            "\">einem Verweis</a> und <b>fettem</b> Text, der sich über mehrere Wörter erstreckt.</p>"
            "<ul><li>Punkt eins</li><li>Punkt zwei</li></ul><table><tr><td>Zelle " + n +
            "</td><td>Wert</td></tr></table><script>var x" + n + " = 1;</script></article>\n";
  }
  return html + "</body></html>";
}

struct Site {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  explicit Site(std::string page) {
    server.Get("/seite", [page = std::move(page)](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html; charset=utf-8");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Site() {
    server.stop();
    thread.join();
  }
};

void BM_WebFetchTwoMegabytePage(benchmark::State& state) {
  Site site(bigPage(2 << 20));
  varnix::Toolbox tb;
  tb.Ask = [](const varnix::PermRequest&) { return varnix::PermAnswer{varnix::Decision::Once, ""}; };
  const std::string address = "http://127.0.0.1:" + std::to_string(site.port) + "/seite";
  for (auto _ : state) {
    auto text = varnix::webFetch(tb, varnix::Context::background(), address);
    if (!text) state.SkipWithError(text.error().text().c_str());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (2 << 20));
}
BENCHMARK(BM_WebFetchTwoMegabytePage)->Unit(benchmark::kMillisecond);

void BM_HtmlTextTwoMegabytes(benchmark::State& state) {
  const std::string page = bigPage(2 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(varnix::htmlText(page, "https://example.com/"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_HtmlTextTwoMegabytes)->Unit(benchmark::kMillisecond);

// The parts of htmlText one by one: the tokens alone, then the tree built
// from them; the rest of htmlText is the text walk.
void BM_HtmlTokensTwoMegabytes(benchmark::State& state) {
  const std::string page = bigPage(2 << 20);
  for (auto _ : state) {
    std::string text;
    varnix::HtmlTokenizer tokens(page, text);
    varnix::HtmlToken t;
    size_t n = 0;
    while (tokens.next(t)) {
      ++n;
      if (t.kind == varnix::HtmlToken::Kind::StartTag && (t.tag == varnix::HtmlTag::Script || t.tag == varnix::HtmlTag::Style)) {
        tokens.rawText(t.name, false);
      }
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_HtmlTokensTwoMegabytes)->Unit(benchmark::kMillisecond);

void BM_ParseHtmlTwoMegabytes(benchmark::State& state) {
  const std::string page = bigPage(2 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(varnix::parseHtml(page));
}
BENCHMARK(BM_ParseHtmlTwoMegabytes)->Unit(benchmark::kMillisecond);

void BM_CheckPageSmallPage(benchmark::State& state) {
  if (varnix::findBrowser().empty()) {
    state.SkipWithError("kein Browser installiert");
    return;
  }
  std::string templ = (fs::temp_directory_path() / "varnix-bench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  std::ofstream(fs::path(templ) / "index.html") << "<!doctype html><title>Klein</title><p>Hallo</p>";
  varnix::Toolbox tb;
  tb.Root = templ;
  tb.Ask = [](const varnix::PermRequest&) { return varnix::PermAnswer{varnix::Decision::Once, ""}; };
  for (auto _ : state) {
    auto text = varnix::checkPage(tb, varnix::Context::background(), "index.html", "", 2);
    if (!text) state.SkipWithError(text.error().text().c_str());
    tb.takePics();
  }
  fs::remove_all(templ);
}
// The page itself is given the shortest wait of 2 s; the rest is browser start, load and report.
BENCHMARK(BM_CheckPageSmallPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
