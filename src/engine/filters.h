// Name filters: the include and exclude patterns of directory and file names.
#ifndef TIDEMIRROR_ENGINE_FILTERS_H_
#define TIDEMIRROR_ENGINE_FILTERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidemirror {

struct Pattern {
  std::u16string Text;
  bool RootOnly = false;  // applies only to the entries of the top directory
  bool operator==(const Pattern&) const = default;
};

// A filter list; absent (std::nullopt) until its first pattern arrives.
using FilterList = std::optional<std::vector<Pattern>>;

// The four filter lists of a run.
struct FilterSet {
  FilterList IncludeDirs, IncludeFiles, ExcludeDirs, ExcludeFiles;
  bool operator==(const FilterSet&) const = default;
};

// Splits a switch value at ";" and adds each item that holds a character
// above the blank, untrimmed.
void AddNameList(std::u16string_view value, FilterList& list);
// Adds one item; "*", "*." and "*.*" are ignored, a leading "\" marks the
// rest root-only.
void AddPattern(std::u16string_view item, FilterList& list);
// True when `name` matches at least one pattern of `list`.
bool MatchesAny(std::u16string_view name, const std::vector<Pattern>& list);
// The admission rule for source entries: exclude lists first, then include.
bool IsAdmitted(const FilterSet& filters, std::u16string_view name, bool is_directory);
// Removes the root-only patterns; a list left empty becomes absent.
void PruneRootOnly(FilterList& list);
// The filters below the top directory: the four lists pruned, in the order
// IncludeDirs, IncludeFiles, ExcludeDirs, ExcludeFiles.
FilterSet BelowTop(const FilterSet& filters);

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_FILTERS_H_
