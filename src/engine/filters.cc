/*
 * Turns switch values into pattern lists and decides by them which names are admitted. AddNameList
 * cuts a value into items and hands each to AddPattern, which creates the list on its first real
 * pattern. An absent include list admits every name while a present one admits only what it
 * matches, so pruning must keep that difference.
 */
#include "engine/filters.h"

#include "platform/wildcard.h"

namespace tidemirror {

void AddNameList(std::u16string_view value, FilterList& list) {
  size_t start = 0;
  bool seen = false;
  // Runs one step past the end so that the last item is closed as if by a ";"; the size is tested
  // first, so value[i] is not read there.
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i == value.size() || value[i] == u';') {
      if (seen) AddPattern(value.substr(start, i - start), list);
      start = i + 1;
      seen = false;
    } else if (value[i] > u' ') {
      seen = true;
    }
  }
}

void AddPattern(std::u16string_view item, FilterList& list) {
  // Returns before the list is created: an include value of "*" alone thus restricts nothing.
  if (item == u"*" || item == u"*." || item == u"*.*") return;
  if (!list) list.emplace();
  if (!item.empty() && item[0] == u'\\') {
    list->push_back({std::u16string(item.substr(1)), true});
  } else {
    list->push_back({std::u16string(item), false});
  }
}

bool MatchesAny(std::u16string_view name, const std::vector<Pattern>& list) {
  for (const Pattern& pattern : list) {
    if (platform::MatchesWildcard(name, pattern.Text)) return true;
  }
  return false;
}

bool IsAdmitted(const FilterSet& filters, std::u16string_view name, bool is_directory) {
  const FilterList& exclude = is_directory ? filters.ExcludeDirs : filters.ExcludeFiles;
  const FilterList& include = is_directory ? filters.IncludeDirs : filters.IncludeFiles;
  if (exclude && MatchesAny(name, *exclude)) return false;
  return !include || MatchesAny(name, *include);
}

void PruneRootOnly(FilterList& list) {
  if (!list) return;
  std::erase_if(*list, [](const Pattern& p) { return p.RootOnly; });
  // Left present but empty, an include list would admit no name at all below the top.
  if (list->empty()) list.reset();
}

}  // namespace tidemirror

namespace tidemirror {

FilterSet BelowTop(const FilterSet& filters) {
  FilterSet below = filters;
  PruneRootOnly(below.IncludeDirs);
  PruneRootOnly(below.IncludeFiles);
  PruneRootOnly(below.ExcludeDirs);
  PruneRootOnly(below.ExcludeFiles);
  return below;
}

}  // namespace tidemirror
