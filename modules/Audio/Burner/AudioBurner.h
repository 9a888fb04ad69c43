// Burning one AIFF file to a CD as a single audio track, on libburn.
//
// audioBurner_Burn scans the drives, asks the performer (through the
// desktop's message box) before it writes, and runs the burn on its own
// thread ("CDBurn"); one burn at a time. audioBurner_WriteTrack is the
// synchronous burn underneath, also used with libburn's "stdio:" drives,
// which write an image file (they take data tracks only).
//
// Threads: audioBurner_Burn runs on the main thread (the question is
// modal); the producer is driven by libburn's writer thread.
#pragma once

#include <string>
#include <vector>

class AIFFTrackProducer;

struct tBurnDrive {
    std::string address;   // libburn's address, e.g. "/dev/sr0"
    std::string name;      // vendor and product
};

// The optical drives that libburn finds.
std::vector<tBurnDrive> audioBurner_ScanDrives();

// Writes the producer's audio as one track to the blank medium in the drive
// at `address` and waits for the end. With asData the track is a data track
// (mode 1) holding the produced bytes. False (and *error) when the drive
// cannot be opened, holds no blank medium, refuses the track or the write
// fails.
bool audioBurner_WriteTrack(AIFFTrackProducer& producer, const std::string& address, bool asData,
                            std::string* error = nullptr);

// The program's call: 0 when the burn of `path` was started, -1 when
// nothing is burned (no drive, a file that does not parse, a burn still
// running, or the performer said no). With a drive address that drive is
// used, else the first drive found.
int audioBurner_Burn(const char* path, const std::string& driveAddress = std::string());

// True while a burn started by audioBurner_Burn runs; the result of the
// last finished one (true: written well) and its error text.
bool audioBurner_IsBusy();
bool audioBurner_LastResult(std::string* error = nullptr);
