// SerialConnection on a POSIX terminal device (termios). See SerialConnection.h.
#include "SerialConnection.h"

#include "PlatformIndependent.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <chrono>
#include <unistd.h>

namespace {

// Drives a serial line through a nonblocking terminal descriptor. connect looks the speed up in
// the table, opens and configures the device, and stores the descriptor only once every step has
// succeeded. receiveMsg and sendMsg then work on that descriptor, and both do nothing while
// `connected` is false. A hard write error closes the port, so the owner has to call connect
// again.
struct tSerialSpeed {
    int bitsPerSecond;
    speed_t constant;
};

// The line speeds termios knows, as Linux defines them.
constexpr tSerialSpeed kSerialSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

} // namespace

// Only exact speeds match: 9600 gives B9600, 9601 gives 0. 0 can mean "none" because B0, the
// hang-up speed, is not in the table.
unsigned SerialConnection::speedConstant(int bitsPerSecond) {
    for (const tSerialSpeed& s : kSerialSpeeds)
        if (s.bitsPerSecond == bitsPerSecond)
            return unsigned(s.constant);
    return 0;
}

SerialConnection::~SerialConnection() {
    if (connected)
        closeDevice();
}

bool SerialConnection::connect(const std::string& portName, int lineSpeed) {
    if (connected)
        closeDevice();
    // Stored before any check, so portName and lineSpeed report the last request even when it
    // failed.
    name = portName;
    speed = lineSpeed;
    if (portName.empty())
        return false;
    const speed_t constant = speed_t(speedConstant(lineSpeed));
    if (constant == 0)
        return false;
    // O_NONBLOCK keeps open from waiting for a carrier and lets read and write return at once;
    // O_NOCTTY keeps the line from becoming the process's controlling terminal.
    const int device = open(("/dev/" + portName).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0)
        return false;
    termios attributes{};
    if (fcntl(device, F_GETFL) < 0 || tcgetattr(device, &attributes) != 0 ||
        cfsetispeed(&attributes, constant) != 0 || cfsetospeed(&attributes, constant) != 0) {
        close(device);
        return false;
    }
    attributes.c_cflag |= CLOCAL | CREAD;
    // CSIZE masks the whole character size field, which must be cleared before CS8 is set.
    attributes.c_cflag &= ~(PARENB | CSTOPB | CSIZE);
    attributes.c_cflag |= CS8;
    if (tcsetattr(device, TCSANOW, &attributes) != 0) {
        close(device);
        return false;
    }
    fd = device;
    connected = true;
    return true;
}

std::string SerialConnection::getPortName(int) { return std::string(); }

std::string SerialConnection::receiveMsg() {
    if (!connected)
        return std::string();
    char buffer[kReceiveBytes];
    ssize_t n;
    do
        n = read(fd, buffer, sizeof(buffer));
    while (n < 0 && errno == EINTR);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

int SerialConnection::sendMsg(const std::string& bytes) {
    if (!connected)
        return 0;
    const double start = timeGetExactTime();
    size_t written = 0;
    // A write may take only part: of 1000 bytes with 600 taken, the next pass offers 400 from
    // offset 600.
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // n == 0 is tested first, since errno is only meaningful after a negative result.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (timeGetExactTime() - start > kSendTimeoutMs)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(kRetrySleepMs));
            continue;
        }
        closeDevice();
        return 0;
    }
    return 1;
}

void SerialConnection::disconnect() {
    if (connected)
        closeDevice();
}

// Call only while connected: fd is closed unchecked.
void SerialConnection::closeDevice() {
    close(fd);
    fd = 0;
    connected = false;
}
