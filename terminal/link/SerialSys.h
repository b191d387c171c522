#pragma once
// The system calls under the POSIX TKeshComm, as one replaceable table, and the decoded line format.
// Tests swap single entries to watch or fake what reaches the driver (the modem lines of a
// pseudo-terminal, for one, cannot be seen otherwise); the port code never calls the system directly.
#include <poll.h>
#include <sys/types.h>

#include <cstdint>

namespace tavrel::posix {

struct SysCalls {
    int (*Open)(const char* path, int flags);
    int (*Close)(int fd);
    int (*Ioctl)(int fd, unsigned long request, void* arg);
    ssize_t (*Read)(int fd, void* buffer, size_t count);
    ssize_t (*Write)(int fd, const void* bytes, size_t count);
    int (*Flock)(int fd, int operation);
    int (*Poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
};

SysCalls& Sys();             // the table in use
const SysCalls& RealSys();   // the operating system's calls

// Request numbers of the calls the port makes, so that a replacement can recognise them without the
// kernel's termbits header (which clashes with <termios.h>).
struct Requests {
    unsigned long GetLine;    // TCGETS2
    unsigned long SetLine;    // TCSETS2
    unsigned long ModemGet;   // TIOCMGET
    unsigned long ModemSet;   // TIOCMBIS
    unsigned long ModemClear; // TIOCMBIC
    unsigned long InQueue;    // FIONREAD
    unsigned long OutQueue;   // TIOCOUTQ
    unsigned long Drain;      // TCSBRK with 1
    unsigned long Flush;      // TCFLSH
    unsigned long Exclusive;  // TIOCEXCL
    int ModemDtr;             // TIOCM_DTR
    int ModemRts;             // TIOCM_RTS
};
const Requests& Request();

// The line format of a port as the driver holds it, decoded from its termios2 record.
struct LineFormat {
    uint32_t InSpeed = 0;
    uint32_t OutSpeed = 0;
    int DataBits = 0;     // 5..8
    bool ParityOn = false;
    bool ParityOdd = false;
    bool StickParity = false;  // CMSPAR: mark (with odd) or space
    bool TwoStop = false;      // CSTOPB: 2 stop bits, 1.5 with 5 data bits
    bool Raw = false;          // no input/output processing, no echo, no signals
    bool FlowControl = false;  // CRTSCTS, IXON or IXOFF
    bool ParityCheck = false;  // INPCK
};
// False when the descriptor is no terminal.
bool ReadLineFormat(int fd, LineFormat& format);
// Decodes one termios2 record.
LineFormat DecodeLine(const void* termios2Record);
// Writable view of the fields of a termios2 record that a replacement may want to alter, to play a
// driver that does not take every value.
struct LineRecordView {
    uint32_t* Cflag;
    uint32_t* InSpeed;
    uint32_t* OutSpeed;
    uint32_t StickParityBit;  // CMSPAR
};
LineRecordView ViewLine(void* termios2Record);

}  // namespace tavrel::posix
