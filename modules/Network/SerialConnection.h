// SerialConnection: a serial line to outside hardware (controllers, lighting
// boxes), the serial counterpart of NetworkConnection. The device is opened by
// its name under "/dev/", set to 8 data bits, no parity, one stop bit at the
// given speed, and carries raw bytes without framing: a receive takes what
// has arrived, a send writes every byte, retrying while the device's buffer
// is full for at most kSendTimeoutMs.
//
// Threads: not thread-safe; one owner thread calls every operation. sendMsg
// can hold that thread for up to kSendTimeoutMs while the device takes no data.
#pragma once

#include <string>

class SerialConnection {
public:
    static constexpr int kReceiveBytes = 512;        // most bytes one receiveMsg returns
    static constexpr double kSendTimeoutMs = 5000.0; // a full buffer is waited for this long
    static constexpr int kRetrySleepMs = 5;

    SerialConnection() = default;
    virtual ~SerialConnection();
    SerialConnection(const SerialConnection&) = delete;
    SerialConnection& operator=(const SerialConnection&) = delete;

    // Opens "/dev/" + name (closing an open port first) at `speed` bits per
    // second, 8N1, modem lines ignored, receiver on; the other terminal
    // flags stay as the device had them. False, with the port closed, for a
    // device that cannot be opened or is no terminal, or a speed without a
    // termios constant.
    bool connect(const std::string& name, int speed);
    bool isConnected() const { return connected; }
    // Serial ports are not enumerated: always empty.
    std::string getPortName(int index);
    // What has arrived, at most kReceiveBytes bytes; empty when nothing has,
    // on an error, or when closed.
    std::string receiveMsg();
    // Writes every byte: 1 when all were written (also for an empty text), 0
    // when closed, when the device took nothing for kSendTimeoutMs (the port
    // stays open, the rest is dropped) or on another write error (the port
    // is closed).
    int sendMsg(const std::string& bytes);
    void disconnect();

    const std::string& portName() const { return name; }
    int lineSpeed() const { return speed; }

    // The termios constant of a speed in bits per second, or 0 when there is none.
    static unsigned speedConstant(int bitsPerSecond);

private:
    void closeDevice();

    bool connected = false;
    std::string name;   // the device name without "/dev/"
    int speed = 0;      // bits per second
    int fd = 0;         // the open device; 0 when closed
};
