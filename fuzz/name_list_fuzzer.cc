// Pairing the two sides of a directory: SortAndMatch, with the other side's
// list as its guide, gives the same list and the same refused duplicates as
// a plain Sort, and pairs each entry with what a binary search of the
// guide finds for its name, both ways round.
// Input: the guide's names separated by zero units, an empty name, then
// the list's names.
#include <string>
#include <string_view>
#include <vector>

#include "engine/name_list.h"
#include "fuzz_input.h"

using tidemirror::DirList;
using tidemirror::Duplicate;
using tidemirror::kNoPartner;
using tidemirror::fuzz::Check;

namespace {

bool SameDuplicates(const std::vector<Duplicate>& a, const std::vector<Duplicate>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Order != b[i].Order || a[i].Name != b[i].Name) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::u16string input = tidemirror::fuzz::Units(data, size);
  std::vector<std::u16string_view> guide_names, names;
  bool in_guide = true;
  size_t start = 0;
  while (start <= input.size()) {
    const size_t end = std::min(input.find(u'\0', start), input.size());
    const std::u16string_view name = std::u16string_view(input).substr(start, end - start);
    start = end + 1;
    if (name.empty()) {
      in_guide = false;
      continue;
    }
    (in_guide ? guide_names : names).push_back(name);
  }

  DirList guide;
  for (size_t i = 0; i < guide_names.size(); ++i) guide.Add(guide_names[i], i, i);
  guide.Sort();
  DirList matched, plain;
  matched.SetGuide(&guide);
  for (size_t i = 0; i < names.size(); ++i) {
    matched.Add(names[i], i, i);
    plain.Add(names[i], i, i);
  }
  const std::vector<Duplicate> matched_duplicates = matched.SortAndMatch(guide);
  const std::vector<Duplicate> plain_duplicates = plain.Sort();

  Check(SameDuplicates(matched_duplicates, plain_duplicates), "the same duplicates are refused");
  Check(matched.size() == plain.size(), "the same entries stay");
  for (size_t i = 0; i < matched.size(); ++i) {
    Check(matched.Name(i) == plain.Name(i), "the same order");
    Check(matched.Data(i) == plain.Data(i), "each name keeps its own entry");
    const size_t partner = matched.Partner(i);
    Check(partner == guide.Find(matched.Name(i)), "the partner is the guide's entry of an equal name");
    if (partner != kNoPartner) Check(guide.Partner(partner) == i, "the guide's entry points back");
  }
  for (size_t j = 0; j < guide.size(); ++j) {
    const size_t partner = guide.Partner(j);
    if (partner == kNoPartner) {
      Check(matched.Find(guide.Name(j)) == kNoPartner, "a guide's entry without partner has no equal name");
    } else {
      Check(partner < matched.size() && matched.Partner(partner) == j, "pairs are mutual");
    }
  }
  return 0;
}
