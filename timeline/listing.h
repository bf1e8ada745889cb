// The timeline as text, one item a line: the music, each entry and its used command slots, and
// how the script reading ended.
#pragma once

#include <cstdio>

#include "timeline/registry.h"
#include "timeline/script.h"

void print_timeline(FILE* out, const FxEntry* entries, ScriptStatus status);
