#pragma once
// Small text helpers. All text is bytes; no encoding is interpreted.
#include <tavik/allocator.h>
#include <tavik/dynamic_array.h>
#include <tavik/span.h>

#include <string>
#include <string_view>

namespace tavik {

// The items with `separator` between each neighbouring pair (empty items too); built with
// one allocation. No items give the empty string.
std::string Join(Span<const std::string_view> items, std::string_view separator);
std::string Join(Span<const std::string> items, std::string_view separator);

// Cuts `text` at every byte that occurs in `delimiters`; the pieces are views into `text`, on
// `allocator` (not null). Empty pieces are kept only with `keepEmpty`; an empty text gives no
// pieces, an empty delimiter set the whole text as one piece.
DynamicArray<std::string_view> Split(std::string_view text, std::string_view delimiters, bool keepEmpty,
                                     Allocator* allocator);

// `text` without leading and trailing space, \t, \n, \v, \f and \r; an all-blank text gives
// an empty view at its start.
std::string_view Trim(std::string_view text);

// Whether `text` ends with `suffix`, bytes compared through tolower.
bool EndsWithCaseInsensitive(std::string_view text, std::string_view suffix);

// Splits a console command line at whitespace; single- or double-quoted runs keep their
// whitespace and take the escapes \" \' \\ \a \b \f \n \r \t \v. `error` is cleared, then
// receives the first unsupported escape; all tokens are returned regardless.
DynamicArray<std::string> ConsoleTokenize(std::string_view text, std::string& error);

// Sorts ascending (only when not already sorted) and keeps the first of each run of equal
// values; the capacity is unchanged. For std::vector<int> and DynamicArray<int>.
template <typename Container>
void SortAndRemoveDuplicates(Container& values);

}  // namespace tavik
