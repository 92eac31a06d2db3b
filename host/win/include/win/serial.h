// Serial ports over termios.
//
// CreateFileA of "COM1" to "COM9" (also "\\.\COMn") opens the device that the
// environment variable ZAN_COMn names (default /dev/ttyS<n-1>), in raw mode,
// exclusively: a second open, in this process or another, fails with
// ERROR_ACCESS_DENIED; a missing device gives ERROR_FILE_NOT_FOUND. ReadFile,
// WriteFile and CloseHandle work on the port's handle.
//
// Reads follow the port's COMMTIMEOUTS (all zero after the open):
//   - all zero: wait until every byte asked for has come;
//   - interval MAXDWORD, multiplier and constant 0: what is there, at once;
//   - interval and multiplier MAXDWORD, 0 < constant < MAXDWORD: what is there
//     at once, else the first bytes to come within `constant` ms;
//   - otherwise the read ends after multiplier x bytes + constant ms in all
//     (no total limit when both are 0), or when the gap between two bytes,
//     once the first has come, passes `interval` ms (0: no gap limit).
// A read that ends by a time-out succeeds with the bytes it got.
#pragma once
#include <win/files.h>

struct termios;

namespace win {

constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};

// The mode form "[COMn:]baud,parity,data,stop" (parity N, O, E, M or S; data
// 5 to 8; stop 1, 1.5 or 2; the parts after the rate may be left out):
// sets those members of `dcb` and leaves the others. FALSE with
// ERROR_INVALID_PARAMETER for a text it cannot read.
WIN_API BOOL BuildCommDCBA(const char* mode, DCB* dcb);
// Standard rates (110 to 115200, not 14400) in raw mode; FALSE with
// ERROR_INVALID_PARAMETER for a value the port cannot take. termios knows one
// or two stop bits: 1.5 puts two on the line, and GetCommState reports the
// 1.5 that was set.
WIN_API BOOL SetCommState(HANDLE port, DCB* dcb);
WIN_API BOOL GetCommState(HANDLE port, DCB* dcb);
WIN_API BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
WIN_API BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);

namespace serial {
// The termios settings a DCB gives (raw mode); false when the port cannot
// take them.
WIN_API bool to_termios(const DCB& dcb, termios* out);
// The port number (1 to 9) of a name "COMn" or "\\.\COMn" (any case), else 0.
WIN_API int port_number(const char* name);
// A port handle over a device descriptor the caller opened: ReadFile,
// WriteFile, GetCommState and SetCommState act on it (the last two fail on a
// device that is no terminal), and CloseHandle leaves the descriptor open.
// INVALID_HANDLE_VALUE for a negative descriptor.
WIN_API HANDLE borrow_port(int fd);
// The descriptor under a port handle, -1 for another handle.
WIN_API int port_descriptor(HANDLE port);
}  // namespace serial

}  // namespace win
