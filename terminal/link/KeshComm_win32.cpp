// TKeshComm on Windows: the communications API with synchronous, non-overlapped I/O. The port's
// own driver decides which line formats it accepts.
#include "KeshComm.h"
#include "TermShared.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

namespace tavrel {

TKeshComm* Comm = nullptr;

namespace {

// The line settings of the port as found when it was opened.
DCB SavedDCB{};

HANDLE H(CommHandle h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

TKeshComm::TKeshComm() : LastWriteTick(GetTickCount()) {}

TKeshComm::~TKeshComm() { Close(); }

std::string TKeshComm::DevicePath(int32_t n)
{
    // The device-namespace prefix lets ports above COM9 open.
    return "\\\\.\\COM" + std::to_string(n);
}

bool TKeshComm::Open(int32_t portNumber)
{
    Close();
    PortNumber = portNumber;
    const std::string path = DevicePath(portNumber);
    Handle = kInvalidHandle;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Handle = reinterpret_cast<CommHandle>(h);
    Opened = h != INVALID_HANDLE_VALUE;
    if (Opened) {
        SetupComm(h, 4096, 4096);
        // All zero: a read returns when its count has arrived, a write when all bytes are written.
        COMMTIMEOUTS timeouts{};
        SetCommTimeouts(h, &timeouts);
    }
    return Opened;
}

void TKeshComm::Close()
{
    if (!Opened || Handle == kInvalidHandle)
        return;
    HANDLE h = H(Handle);
    FlushFileBuffers(h);
    PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    CloseHandle(h);
    Handle = kInvalidHandle;
    Opened = false;
}

bool TKeshComm::SetBaudRate(int32_t value, bool apply)
{
    Baud = value;
    return apply ? ApplyParams() : true;
}

bool TKeshComm::SetDataBits(uint8_t value, bool apply)
{
    DataBitCount = value;
    return apply ? ApplyParams() : true;
}

bool TKeshComm::SetParity(uint8_t code, bool apply)
{
    ParityCode = code;
    return apply ? ApplyParams() : true;
}

bool TKeshComm::SetStopBits(uint8_t code, bool apply)
{
    StopBitsCode = code;
    return apply ? ApplyParams() : true;
}

bool TKeshComm::ApplyParams()
{
    HANDLE h = H(Handle);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(h, &dcb);  // supplies the length and the reserved words
    dcb.BaudRate = static_cast<DWORD>(Baud);
    // Binary only: no parity check on receive, no flow control, DTR and RTS control disabled.
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = 0;
    dcb.XonLim = 4096;
    dcb.XoffLim = 4096;
    dcb.ByteSize = DataBitCount;
    dcb.Parity = ParityCode;
    dcb.StopBits = StopBitsCode;
    dcb.XonChar = 0x7B;
    dcb.XoffChar = 0x7D;
    dcb.ErrorChar = 0x3F;
    dcb.EofChar = 0x2E;
    dcb.EvtChar = 0x21;
    return SetCommState(h, &dcb) != 0;
}

bool TKeshComm::SetDTR(bool on)
{
    DtrOn = on;
    return EscapeCommFunction(H(Handle), on ? SETDTR : CLRDTR) != 0;
}

bool TKeshComm::SetRTS(bool on)
{
    RtsOn = on;
    return EscapeCommFunction(H(Handle), on ? SETRTS : CLRRTS) != 0;
}

uint32_t TKeshComm::InQueue()
{
    DWORD errors = 0;
    COMSTAT status{};
    // Also clears a pending line error so that I/O can go on.
    if (!ClearCommError(H(Handle), &errors, &status))
        return 0;
    return status.cbInQue;
}

bool TKeshComm::Write(const uint8_t* bytes, uint32_t count)
{
    DWORD written = 0;
    const bool ok = WriteFile(H(Handle), bytes, count, &written, nullptr) != 0;
    FlushFileBuffers(H(Handle));  // returns when the bytes have left the output queue
    LastWriteTick = GetTickCount();
    return ok;
}

bool TKeshComm::Read(uint8_t* buffer, uint32_t capacity, uint32_t& count)
{
    count = 0;
    uint32_t n = InQueue();
    if (n == 0)
        return false;
    n = std::min(n, capacity);
    DWORD got = 0;
    // The bytes are already queued, so the zero time-outs let this return at once.
    const bool ok = ReadFile(H(Handle), buffer, n, &got, nullptr) != 0;
    count = got;
    return ok;
}

bool SaveRestoreDCB(bool backup)
{
    if (Comm == nullptr)
        return false;
    HANDLE h = H(Comm->Handle);
    if (backup) {
        SavedDCB.DCBlength = sizeof SavedDCB;
        return GetCommState(h, &SavedDCB) != 0;
    }
    return SetCommState(h, &SavedDCB) != 0;
}

}  // namespace tavrel
