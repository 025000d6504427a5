// placeholder until the location record lands
#pragma once
#include <string>
class CLocation { public: std::string m_strName; };
