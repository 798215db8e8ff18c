#pragma once
// The activity light's rules: which cell of the picture sheet it shows, where in its window, and
// how it blinks. The picture sheet is 48 x 128 pixels of 16 x 16 cells.

enum LedColour : int { kLedRed = 0, kLedGreen = 16, kLedYellow = 32, kLedBlue = 48 };
enum LedState : int { kLedLit = 0, kLedDark = 1, kLedGrey = 2 };
enum LedShape : int { kLedRound = 0, kLedSquare = 64 };

struct LedPoint {
    int x = 0;
    int y = 0;
    bool operator==(const LedPoint&) const = default;
};

// The top-left corner of the cell in the sheet.
LedPoint LedCell(int colour, int state, int shape);
// Where the 16 x 16 picture goes in a client area: centred when both sides exceed 15 pixels,
// else at the top-left corner.
LedPoint LedOrigin(int clientWidth, int clientHeight);

// The light's colour, state, shape and blinking; the window runs the timer this asks for.
class LedBlinker {
public:
    enum class Timer { Keep, Start, Stop };

    void SetLedState(int colour, int state, int shape);
    // A period other than 0 starts blinking (lit first) unless it already blinks; 0 stops it and
    // leaves the light dark. Answers what the window's blink timer must do.
    Timer SetBlink(int periodMs);
    // One tick of the blink timer: dark becomes lit, anything else dark.
    void Tick();

    int Colour() const { return m_colour; }
    int State() const { return m_state; }
    bool Blinking() const { return m_blinking; }
    LedPoint Cell() const { return LedCell(m_colour, m_state, m_shape); }

private:
    int m_colour = kLedRed;
    int m_state = kLedDark;
    int m_shape = kLedRound;
    bool m_blinking = false;
};
