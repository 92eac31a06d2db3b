// The system's key codes and input events, named once.
//
// Key codes are what the type-ahead queue holds (PWS.key_queue) and what a
// screen's handlers read in PWS.command: a character is its own code, the
// other keys and the mouse have codes of their own, given by the window
// procedure of the screen windows (shell/input.cpp).
// - Function key Fn is 310 + n; Shift adds 16, Ctrl 32, Alt 48 (Ctrl+Shift
//   64, Ctrl+Alt 80, Shift+Alt 96, all three 112).
// - The navigation keys have a plain, a Shift, a Ctrl and an Alt code each;
//   Insert's plain code is 17.
//
// Input events are what PWS.event holds for a handler: how the input that
// called it ended. Enter and Esc keep their key codes; a field's input ends
// with the event codes below, which also end a text box's input (keyin).
#pragma once
#include <cstdint>

namespace zan {

// --- keys -----------------------------------------------------------------

constexpr uint16_t kBackspace = 8;
constexpr uint16_t kTab = 9;
constexpr uint16_t kEnter = 13;
constexpr uint16_t kEsc = 27;
constexpr uint16_t kSpace = 32;
constexpr uint16_t kEntryCtrl = 187;  // Ctrl let go alone while a numeric entry is open

constexpr uint16_t kF1 = 311, kF2 = 312, kF3 = 313, kF4 = 314, kF5 = 315;
constexpr uint16_t kF6 = 316, kF7 = 317, kF8 = 318, kF9 = 319, kF10 = 320;
constexpr uint16_t kShiftF1 = 327, kShiftF2 = 328, kShiftF3 = 329, kShiftF4 = 330, kShiftF5 = 331;
constexpr uint16_t kShiftF6 = 332, kShiftF7 = 333, kShiftF8 = 334, kShiftF9 = 335, kShiftF10 = 336;
constexpr uint16_t kCtrlF1 = 343, kCtrlF2 = 344, kCtrlF3 = 345, kCtrlF4 = 346, kCtrlF5 = 347;
constexpr uint16_t kCtrlF6 = 348, kCtrlF7 = 349, kCtrlF8 = 350, kCtrlF9 = 351, kCtrlF10 = 352;
constexpr uint16_t kAltF1 = 359, kAltF2 = 360, kAltF3 = 361, kAltF4 = 362, kAltF5 = 363;
constexpr uint16_t kAltF6 = 364, kAltF7 = 365, kAltF8 = 366, kAltF9 = 367, kAltF10 = 368;
static_assert(kF10 == 310 + 10 && kShiftF1 == kF1 + 16 && kCtrlF1 == kF1 + 32 && kAltF1 == kF1 + 48);

constexpr uint16_t kLeft = 300, kRight = 301, kUp = 302, kDown = 303;
constexpr uint16_t kHome = 304, kEnd = 305, kPgUp = 306, kPgDn = 307;
constexpr uint16_t kInsert = 17, kDelete = 309;
constexpr uint16_t kShiftLeft = 439, kShiftRight = 440, kShiftUp = 441, kShiftDown = 442;
constexpr uint16_t kShiftHome = 444, kShiftEnd = 445, kShiftPgUp = 446, kShiftPgDn = 447;
constexpr uint16_t kShiftInsert = 448, kShiftDelete = 449;
constexpr uint16_t kCtrlLeft = 451, kCtrlRight = 452, kCtrlUp = 453, kCtrlDown = 454;
constexpr uint16_t kCtrlHome = 456, kCtrlEnd = 457, kCtrlPgUp = 458, kCtrlPgDn = 459;
constexpr uint16_t kCtrlInsert = 460, kCtrlDelete = 461;
constexpr uint16_t kAltLeft = 463, kAltRight = 464, kAltUp = 465, kAltDown = 466;
constexpr uint16_t kAltHome = 468, kAltEnd = 469, kAltPgUp = 470, kAltPgDn = 471;
constexpr uint16_t kAltInsert = 472, kAltDelete = 473;
constexpr uint16_t kAltPlus = 478, kAltMinus = 479;  // on the keypad

// The mouse.
constexpr uint16_t kLeftPress = 501, kMiddlePress = 502, kRightPress = 503;
constexpr uint16_t kLeftRelease = 504, kMiddleRelease = 505, kRightRelease = 506;
constexpr uint16_t kLeftDoubleClick = 507, kMiddleDoubleClick = 508, kRightDoubleClick = 509;
constexpr uint16_t kMouseMove = 510;  // a move without a button, or with the left one as flag word 8 asks
constexpr uint16_t kLeftDrag = 525, kRightDrag = 526;
constexpr uint16_t kWheelUp = 530, kWheelDown = 531;  // a turn away from the user, towards the user

// --- input events (PWS.event) ----------------------------------------------

constexpr uint16_t kEventNext = 1;      // the field was left forwards: the cursor may move on
constexpr uint16_t kEventForward = 2;   // down: to the next field or row
constexpr uint16_t kEventBackward = 3;  // up: to the previous field or row
constexpr uint16_t kEventTab = 4;       // Tab: forwards, unless the field keeps the cursor
constexpr uint16_t kEventQuit = 6;      // the screen is being quit (Esc)
constexpr uint16_t kEventEnter = kEnter;
constexpr uint16_t kEventCommand = 14;  // a command key, in PWS.command; also the end of a pick list
constexpr uint16_t kEventStay = 28;     // the input ended and the cursor stays in the field
constexpr uint16_t kEventEsc = kEsc;
constexpr uint16_t kEventBang = 33;     // "!": a field's look-up (help, a viewer)
constexpr uint16_t kEventHash = 35;     // "#"
constexpr uint16_t kEventEscaped = 39;  // an entry call was ended with Alt+Esc
constexpr uint16_t kEventRelaid = 59;   // the layout asked for with flag word 9 bit 2 was redone

}  // namespace zan
