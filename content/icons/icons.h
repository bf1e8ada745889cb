// The program's icon, drawn with Cairo at the sizes desktops ask for.
#pragma once

#include <vector>

inline constexpr int icon_sizes[] = {16, 32, 48};

// A square PNG of `size` pixels.
std::vector<unsigned char> draw_icon_png(int size);
