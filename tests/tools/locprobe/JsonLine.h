// One JSON object written as one line: members are added in order.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Collects members in m_body as finished JSON text. The adders convert their value and pass it to
// Raw, returning the same object so that calls chain; Str adds the braces and can be called at any
// point, giving "{}" when nothing was added.
class JsonLine {
public:
    static std::string Quote(const std::string &text)
    {
        std::string out = "\"";
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, don't turn negative and get
        // escaped as control characters; they pass through unchanged.
        for (unsigned char c : text) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
            }
        }
        return out + "\"";
    }

    JsonLine &Text(const std::string &name, const std::string &value) { return Raw(name, Quote(value)); }
    JsonLine &Null(const std::string &name) { return Raw(name, "null"); }
    JsonLine &Number(const std::string &name, long long value) { return Raw(name, std::to_string(value)); }
    JsonLine &Real(const std::string &name, double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", value);
        return Raw(name, text);
    }
    JsonLine &Texts(const std::string &name, const std::vector<std::string> &values)
    {
        std::string list = "[";
        for (std::size_t i = 0; i < values.size(); ++i)
            list += (i ? ", " : "") + Quote(values[i]);
        return Raw(name, list + "]");
    }
    std::string Str() const { return "{" + m_body + "}"; }

private:
    // The value must already be valid JSON, since only the name is quoted here. A repeated name is
    // not merged but written twice.
    JsonLine &Raw(const std::string &name, const std::string &value)
    {
        m_body += (m_body.empty() ? "" : ", ") + Quote(name) + ": " + value;
        return *this;
    }
    std::string m_body;
};
