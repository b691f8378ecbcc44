#pragma once
// Rows of text on the terminal of standard output, for the production
// board: ncurses, the screen's dialog colours, only what changed sent.
// Not the 80 x 25 screen: it keys nothing and takes any size.
#include <memory>
#include <string>
#include <vector>

enum class BoardInk : unsigned char { text, title, good, bad, busy };

struct BoardLine {
    std::string text; // ASCII
    BoardInk ink = BoardInk::text;
};

class BoardScreen {
  public:
    // nullptr when the terminal cannot be had (no terminfo entry, a job in
    // the background).
    static std::unique_ptr<BoardScreen> open();
    ~BoardScreen(); // the terminal as it was
    BoardScreen(const BoardScreen&) = delete;
    BoardScreen& operator=(const BoardScreen&) = delete;

    // The whole board, top to bottom; rows as they were are not sent again.
    void show(const std::vector<BoardLine>& lines);

  private:
    BoardScreen() = default;
    struct State;
    std::unique_ptr<State> s_;
};
