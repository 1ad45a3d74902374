// DAWproject XML: reading a 16 MiB project.xml of about 900,000 elements into the element
// tree, against expat tokenizing the same bytes (no tree), and writing the tree back out.

#include <benchmark/benchmark.h>
#include <expat.h>
#include <sys/resource.h>

#include <string>

#include "korvanel/dawproject/xml_reader.h"
#include "korvanel/dawproject/xml_writer.h"

namespace {

using korvanel::dawproject::DawprojectXmlElement;

// Tracks of clips of notes with short attributes, as many as fit under the input limit.
const std::string& document() {
  static const std::string doc = [] {
    std::string out;
    out.reserve(korvanel::dawproject::kDawprojectXmlMaxInputBytes);
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Project version=\"1.0\">"
        "<Application name=\"Korvanel\" version=\"0.2.4\"/><Structure>";
    const std::string tail = "</Structure></Project>";
    const std::size_t limit = korvanel::dawproject::kDawprojectXmlMaxInputBytes - 32 * 1024;
    for (int track = 0; out.size() < limit; ++track) {
      out += "<Track contentType=\"notes\" id=\"track-" + std::to_string(track) +
             "\" name=\"Track " + std::to_string(track) + "\"><Clip time=\"0\" duration=\"64\">";
      for (int n = 0; n < 1000; ++n) {
        out += "<N k=\"";
        out += std::to_string(36 + n % 48);
        out += "\" t=\"";
        out += std::to_string(n);
        out += "\"/>";
      }
      out += "</Clip></Track>";
    }
    return out + tail;
  }();
  return doc;
}

std::size_t count_elements(const DawprojectXmlElement& e) {
  std::size_t n = 1;
  for (const DawprojectXmlElement& child : e.children)
    n += count_elements(child);
  return n;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_XmlRead_korvanel(benchmark::State& state) {
  const std::string& doc = document();
  std::size_t elements = 0;
  // One untimed read first: the first touch of fresh pages is very slow on these machines.
  benchmark::DoNotOptimize(korvanel::dawproject::read_dawproject_xml(doc));
  for (auto _ : state) {
    auto root = korvanel::dawproject::read_dawproject_xml(doc);
    if (!root) {
      state.SkipWithError(root.error().c_str());
      return;
    }
    elements = count_elements(*root);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * elements));
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_XmlRead_korvanel)->Name("BM_XmlRead/korvanel")->Unit(benchmark::kMillisecond);

struct ExpatCounts {
  std::size_t elements = 0;
  std::size_t text_bytes = 0;
};

void BM_XmlRead_expat(benchmark::State& state) {
  const std::string& doc = document();
  ExpatCounts counts;
  for (auto _ : state) {
    counts = {};
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char*, const XML_Char**) {
          ++static_cast<ExpatCounts*>(data)->elements;
        },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char*, int length) {
      static_cast<ExpatCounts*>(data)->text_bytes += static_cast<std::size_t>(length);
    });
    const auto status = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1);
    XML_ParserFree(parser);
    if (status != XML_STATUS_OK) {
      state.SkipWithError("expat refused the document");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * counts.elements));
}
BENCHMARK(BM_XmlRead_expat)->Name("BM_XmlRead/expat")->Unit(benchmark::kMillisecond);

void BM_XmlWrite_korvanel(benchmark::State& state) {
  const auto root = korvanel::dawproject::read_dawproject_xml(document());
  if (!root) {
    state.SkipWithError(root.error().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = korvanel::dawproject::write_dawproject_xml(*root);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count_elements(*root)));
}
BENCHMARK(BM_XmlWrite_korvanel)->Name("BM_XmlWrite/korvanel")->Unit(benchmark::kMillisecond);

}  // namespace
