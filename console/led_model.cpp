/*
 * Maps the light's colour, state and shape onto a cell of the picture sheet, and keeps the blink
 * state that the window's timer advances.
 */
#include "console/led_model.h"

// State picks the column and colour plus shape picks the row. For example, green, dark and square
// give x 16, y 16+64 = 80.
LedPoint LedCell(int colour, int state, int shape) { return {state * 16, colour + shape}; }

LedPoint LedOrigin(int width, int height) {
    // For example, a 40 x 30 area puts the picture at (12, 7).
    if (width > 15 && height > 15) return {(width - 16) / 2, (height - 16) / 2};
    return {0, 0};
}

void LedBlinker::SetLedState(int colour, int state, int shape) {
    m_colour = colour;
    m_state = state;
    m_shape = shape;
}

LedBlinker::Timer LedBlinker::SetBlink(int periodMs) {
    if (periodMs == 0) {
        m_blinking = false;
        m_state = kLedDark;
        return Timer::Stop;
    }
    if (m_blinking) return Timer::Keep;
    m_blinking = true;
    m_state = kLedLit;
    return Timer::Start;
}

void LedBlinker::Tick() { m_state = m_state == kLedDark ? kLedLit : kLedDark; }
