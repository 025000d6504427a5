// A location of a connection type on a test server of ours on loopback.
#pragma once

#include <string>

#include "Location.h"

inline CLocation LoopbackLocation(int type, int port, const std::string &user = "", const std::string &password = "")
{
    CLocation location;
    location.m_ConnectionType.m_value = type;
    location.m_strHostName = "127.0.0.1";
    location.m_nPort = port;
    location.m_strUser = user;
    location.m_strPassword = password;
    return location;
}
