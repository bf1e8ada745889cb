// The checker's lines about TextWriter's words: which font file "VERDANA" gets here, and how many
// lit samples each word's bitmap gives (a word with none draws nothing).
#pragma once

// Prints one finding, "ok: ..." or "wrong: ...", as the checker's other lines.
using CheckReport = void (*)(bool ok, const char* format, ...);

void check_text_words(CheckReport report);
