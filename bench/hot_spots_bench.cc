// The in-process hot spots of a run: putting a directory's names in order,
// pairing the two sides' names, comparing names, and matching patterns.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/name_list.h"
#include "platform/collate.h"
#include "platform/wildcard.h"

namespace tidemirror {
namespace {

// Names like those of a real directory: words, mixed case, a serial number,
// an extension; every fourth with letters beyond ASCII.
std::vector<std::u16string> MakeNames(size_t count, bool ascii_only) {
  const std::u16string words[] = {u"report", u"Budget", u"photo", u"IMG", u"notes", u"Draft", u"invoice",
                                  u"Backup", u"data",   u"readme", u"Setup", u"log", u"archive"};
  const std::u16string foreign[] = {u"\u00dcbersicht", u"r\u00e9sum\u00e9", u"caf\u00e9", u"\u041c\u043e\u0441\u043a\u0432\u0430",
                                    u"\u65e5\u672c\u8a9e"};
  const std::u16string extensions[] = {u".txt", u".DOC", u".jpg", u".pdf", u""};
  std::mt19937 rng(42);
  std::vector<std::u16string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::u16string name = !ascii_only && i % 4 == 0 ? foreign[rng() % std::size(foreign)] : words[rng() % std::size(words)];
    const std::string serial = std::to_string(rng() % 1000000);
    name += u'-';
    name.append(serial.begin(), serial.end());
    name += extensions[rng() % std::size(extensions)];
    names.push_back(std::move(name));
  }
  return names;
}

DirList ListOf(const std::vector<std::u16string>& names) {
  DirList list;
  for (size_t i = 0; i < names.size(); ++i) list.Add(names[i], 0, i);
  return list;
}

void BM_SortNames(benchmark::State& state) {
  const auto names = MakeNames(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    DirList list = ListOf(names);
    state.ResumeTiming();
    benchmark::DoNotOptimize(list.Sort());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SortNames)
    ->ArgsProduct({{16, 1024, 100000}, {0, 1}})
    ->ArgNames({"n", "ascii"})
    ->Unit(benchmark::kMicrosecond);

// The destination side of a directory sorted and paired with the sorted
// source side, the same names but one in a hundred spelt in other case.
void BM_SortAndMatchNames(benchmark::State& state) {
  const auto names = MakeNames(static_cast<size_t>(state.range(0)), false);
  DirList source = ListOf(names);
  source.Sort();
  std::vector<std::u16string> dest_names = names;
  for (size_t i = 0; i < dest_names.size(); i += 100) {
    for (char16_t& c : dest_names[i]) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  }
  for (auto _ : state) {
    state.PauseTiming();
    DirList dest = ListOf(dest_names);
    state.ResumeTiming();
    benchmark::DoNotOptimize(dest.SortAndMatch(source));
  }
}
BENCHMARK(BM_SortAndMatchNames)->Arg(16)->Arg(1024)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Looking up every name of a sorted list by binary search: what pairing
// the two sides cost before they were paired by spelling.
void BM_FindEachName(benchmark::State& state) {
  const auto names = MakeNames(static_cast<size_t>(state.range(0)), false);
  DirList list = ListOf(names);
  list.Sort();
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(list.Find(name));
  }
}
BENCHMARK(BM_FindEachName)->Arg(16)->Arg(1024)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_CompareNames(benchmark::State& state) {
  const bool ascii = state.range(0) != 0;
  const std::u16string a = ascii ? u"Budget_notes 3777.DOC" : u"Budget_sm\u00f6rg\u00e5sbord 3777.DOC";
  const std::u16string b = ascii ? u"budget_notes 3778.doc" : u"budget_sm\u00f6rg\u00e5sbord 3778.doc";
  for (auto _ : state) benchmark::DoNotOptimize(platform::CompareNames(a, b));
}
BENCHMARK(BM_CompareNames)->Arg(1)->Arg(0)->ArgName("ascii");

// Names that differ first at a letter beyond ASCII, which the table of
// ASCII weights cannot settle: Latin letters with accents, or other
// scripts.
void BM_CompareNamesDifferingBeyondAscii(benchmark::State& state) {
  const bool latin = state.range(0) != 0;
  const std::u16string a = latin ? u"\u00dcbersicht 3777.DOC" : u"\u041c\u043e\u0441\u043a\u0432\u0430 3777.DOC";
  const std::u16string b = latin ? u"r\u00e9sum\u00e9 3778.doc" : u"\u65e5\u672c\u8a9e 3778.doc";
  for (auto _ : state) benchmark::DoNotOptimize(platform::CompareNames(a, b));
}
BENCHMARK(BM_CompareNamesDifferingBeyondAscii)->Arg(1)->Arg(0)->ArgName("latin");

void BM_MatchesWildcard(benchmark::State& state) {
  const auto names = MakeNames(1024, false);
  const std::u16string patterns[] = {u"*.tmp", u"*report*", u"IMG-??????.jpg", u"*a*b*c*d*"};
  const std::u16string& pattern = patterns[static_cast<size_t>(state.range(0))];
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(platform::MatchesWildcard(name, pattern));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
  state.SetLabel(std::string(pattern.begin(), pattern.end()));
}
BENCHMARK(BM_MatchesWildcard)->DenseRange(0, 3);

}  // namespace
}  // namespace tidemirror

BENCHMARK_MAIN();
