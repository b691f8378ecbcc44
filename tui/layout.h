#pragma once
// The main screen's rectangles, absolute and inclusive as con_window takes
// them. A window's rectangle is its inside; the frame lies one cell out.
#include "platform/console.h"

struct ScreenRect {
    int left, top, right, bottom;
};

constexpr ScreenRect whole_screen{1, 1, 80, 25};
constexpr ScreenRect above_bottom_row{1, 1, 80, 24}; // the device line is written in it
constexpr ScreenRect code_list_area{6, 5, 58, 20};
constexpr ScreenRect function_panel{61, 5, 74, 20};
constexpr ScreenRect status_row{6, 22, 74, 22};

// Dialog boxes.
constexpr ScreenRect question_box{25, 11, 55, 11};      // a one-line question
constexpr ScreenRect wide_question_box{20, 12, 55, 12}; // Load's, longer
constexpr ScreenRect file_name_box{25, 12, 55, 12};
constexpr ScreenRect type_select_box{25, 10, 55, 15};
constexpr ScreenRect command_box{22, 10, 50, 14}; // the device commands and About

inline void con_window(const ScreenRect& r) { con_window(r.left, r.top, r.right, r.bottom); }
