// File-name wildcards and the include/exclude term lists of study matching.
// Wildcards compare ASCII letters without case; term lists compare every
// letter without case (UTF-8 texts).
#pragma once

// '*' and '?' wildcards.  A '?' never matches the text's last character, and
// a '*' followed by a literal matches at least one character.
bool WildcardMatch(const char *text, const char *pattern);

// How many terms of a ';'-separated list occur in the text ('\' escapes the
// next character; an empty term counts as found; a term holding an unescaped
// '%' is never found).  A null list gives 0.
int MatchTermList(const char *text, const char *list);
