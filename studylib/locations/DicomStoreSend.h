// Sends one DICOM file to a node with C-STORE on an association of its own,
// reporting like a small command-line tool: a result code and the
// diagnostic lines of the send as one text.
#pragma once

#include <functional>
#include <string>

// Network transfer syntax the sender proposes first.
enum class NetworkSyntaxChoice { Default = 0, ImplicitLittle = 1, ExplicitLittle = 2, ExplicitBig = 3 };

// 0: stored (success or warning status); 1: the file could not be prepared
// or the association not set up or closed; 255: the store failed before the
// node answered; else the high byte of the node's failure status.
// timeoutSeconds bounds the connect, the association negotiation and every
// DIMSE wait; once stop (when given) is true, every wait after the connect
// ends within about a second and the send gives 1, its message starting
// with "Stopped by the user.".  Throws only when DCMTK's data dictionary is
// missing.
int DicomStoreSend(const char *host, int port, const char *calledAETitle, const char *callingAETitle,
                   const char *path, NetworkSyntaxChoice choice, std::string &message, int timeoutSeconds = 30,
                   const std::function<bool()> &stop = {});
