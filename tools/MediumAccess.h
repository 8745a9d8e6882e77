// Reaching a medium from the command line: the volume layer opens it (the
// tool never opens a container itself); this file builds the request from the
// command's wishes, asks for passwords through the tool's prompt, and turns a
// failure into one line on stderr and the exit code of docs/qvf-exit-codes.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "volume/BlobFacts.h"
#include "volume/Volume.h"

// What a command wants of its session.
enum class EAccess {
  Read,       // reads only: read-only, shared lock (two readers work side by side), no audit
              // log, leftovers of cut-off copies left as they are
  ReadAudit,  // reads, and records what it read in the audit log when the medium can be written
  Write,      // changes the medium: a read-only result is a failure
};

// Opens, unlocks and mounts the medium. QVF_EXIT_OK with *out set, or the exit
// code after one line on stderr.
int QvfOpenVolume(const std::string& medium, EAccess access, std::unique_ptr<CVolume>* out);

// Opens the container only (no password asked). QVF_EXIT_OK or the exit code
// after one line on stderr.
int QvfOpenContainer(const std::string& medium, bool forWrite, std::unique_ptr<CMediumContainer>* out);

// One line for a failed open (without the medium's name) and its exit code.
std::string QxDescribeFailure(uint32_t status, const SVolumeFailure& why);
int QvfExitForFailure(uint32_t status, const SVolumeFailure& why);

// The explanation of a failed unlock / change status, with the attempts left,
// the end of a temporary lock and whether 'qvf recover' opens a locked medium.
std::string QxDescribeStatus(uint32_t status, const SBlobFacts& facts);
// Exit code of a key status: wrong or missing password 4, locked 5, other 1.
int QvfExitForStatus(uint32_t status);

// What an incomplete medium lacks, in one phrase ("dvrem000.qvf's series
// lacks DVREM001.QVF", "the volume needs 64.0 MiB, the files hold 21.4 MiB").
std::string QxDescribeGap(const SMediumGap& gap);

// "YYYY-MM-DD hh:mm:ss" in local time.
std::string QxFormatLocalTime(uint64_t fileTime);
