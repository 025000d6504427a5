/*
 * Matches text in two ways: WildcardMatch compares a whole text with a pattern, and MatchTermList
 * counts the terms of a list that TermFound reports for a text. SplitTerms cuts the list but
 * leaves the backslashes in the terms; TermChar takes them off during the comparison, so an
 * escaped '%' can still be told from a plain one. Wildcards fold ASCII letters only, while the
 * term path runs FoldCase over both sides first.
 */
#include "PatternMatch.h"

#include <cstring>
#include <string>
#include <vector>

#include "Utf8Text.h"

namespace {
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::vector<std::string> SplitTerms(const char *list)
{
    std::vector<std::string> terms;
    size_t n = std::strlen(list);
    size_t i = 0;
    // An empty list gives no terms and a final ';' adds none, but ";a" starts with an empty term,
    // which counts as found.
    while (i < n) {
        std::string term;
        while (i < n && list[i] != ';') {
            // The backslash is kept along with the character it escapes: "a\;b;c" gives "a\;b" and
            // "c".
            if (list[i] == '\\' && i + 1 < n) {
                term += list[i++];
            }
            term += list[i++];
        }
        terms.push_back(term);
        if (i < n)
            ++i;  // the ';'
    }
    return terms;
}

// The literal character at term position *tp ('\' takes the next one; past
// the end is the end-of-text mark), moving *tp onto it.
char TermChar(const std::string &term, size_t *tp)
{
    if (term[*tp] == '\\') {
        ++*tp;
        return *tp < term.size() ? term[*tp] : '\0';
    }
    return term[*tp];
}

bool TermFound(const char *text, const std::string &term)
{
    if (term.empty())
        return true;
    if (term[0] == '%')
        return false;
    size_t tp = 0;
    size_t len = std::strlen(text);
    size_t pos = 0;
    bool first = true;
    for (;;) {
        char want = TermChar(term, &tp);
        if (!first)
            ++pos;
        first = false;
        if (pos >= len)
            return false;
        if (Fold(text[pos]) != Fold(want) || want == '\0') {
            // Start the term over at this text position.
            tp = 0;
            char head = TermChar(term, &tp);
            if (head == '\0')
                return false;
            while (pos < len && Fold(text[pos]) != Fold(head))
                ++pos;
            if (pos >= len)
                return false;
        }
        ++tp;
        if (tp >= term.size())
            return true;
        // tp is on the raw term here, so an escaped '%' shows its backslash and goes on to be
        // compared as a literal.
        if (term[tp] == '%')
            return false;
    }
}
}  // namespace

bool WildcardMatch(const char *text, const char *pattern)
{
    size_t i = 0, j = 0;
    for (;;) {
        if (!text[i] && !pattern[j])
            return true;
        char p = pattern[j];
        if (p == '?') {
            if (!text[i] || !text[i + 1])
                return false;
            ++i;
            ++j;
            continue;
        }
        if (p == '*') {
            ++j;
            // Further '*' in the run add nothing, while each '?' still uses up one character.
            for (;;) {
                if (pattern[j] == '*') {
                    ++j;
                } else if (pattern[j] == '?') {
                    if (!text[i] || !text[i + 1])
                        return false;
                    ++i;
                    ++j;
                } else {
                    break;
                }
            }
            if (!pattern[j])
                return true;
            char c = Fold(pattern[j]);
            // Starting at i + 1 makes the '*' take at least one character: "a*b" matches "axb" but
            // not "ab". Testing text[i] first keeps k from passing the terminator. A failed try
            // moves on to the next candidate, so "a*bc" matches "axbxbc".
            for (size_t k = i + 1; text[i] && text[k]; ++k)
                if (Fold(text[k]) == c && WildcardMatch(text + k, pattern + j))
                    return true;
            return false;
        }
        // A pattern that ends before the text fails here too, as its '\0' differs from the
        // character left.
        if (!text[i] || Fold(text[i]) != Fold(p))
            return false;
        ++i;
        ++j;
    }
}

int MatchTermList(const char *text, const char *list)
{
    if (!list || !text)
        return 0;
    // Letters beyond ASCII compare as a reader sees them: both sides case
    // folded first (the term's '\\', ';' and '%' are untouched by folding).
    const std::string folded = FoldCase(text);
    int found = 0;
    // Repeated terms count each time: "a;a;x" on "A" gives 2.
    for (const std::string &term : SplitTerms(list))
        if (TermFound(folded.c_str(), FoldCase(term)))
            ++found;
    return found;
}

