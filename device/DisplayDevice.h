// One customer display (two lines of 20 characters) on one serial port.
// Every command is a transaction of its own: open the port at the
// device's speed, write, read the answer when one is expected, close.
#pragma once

#include <string>

#include "serial/Serial.h"

class DisplayDriver;

// The ten selectable speeds in bit/s; the "BaudRate" setting indexes it.
extern const long s_speedData[10];

class DisplayDevice
{
public:
    DisplayDevice();
    virtual ~DisplayDevice();

    DisplayDevice(const DisplayDevice&) = delete;
    DisplayDevice& operator=(const DisplayDevice&) = delete;

    void setPort(const std::string& name);
    void setModel(long model);
    // An index outside the table selects no speed: the device then finds
    // its speed by the search alone.
    void setBaudRate(long index);
    long getBaudRate();

    bool openPort();
    void closePort();
    // The port as the last opening left it, for tests that read back what
    // an opening set up on the device.
    const Serial::Port& serialPort() const { return *port; }
    bool sendCommand(std::string& command, std::string& answer, bool waitAnswer);

    bool clear();
    void setLine(long line);
    std::string getFirmwareVersion();
    bool testDevice();

    bool printText(std::wstring& text);
    std::string stripUnreadSymbols(const std::string& text);

private:
    bool framed() const { return model <= 1; }
    // Copies the port's recorded failure, if any, into the driver's last error.
    void reportPortError();

    std::string portName;
    long model;
    long baudRate;
    Serial::Port* port;
    DisplayDriver* driver; // receives the port's error; not owned
};
