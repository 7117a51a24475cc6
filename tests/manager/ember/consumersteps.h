#pragma once
// The npm Ember+ consumer reports what it did as "STEP <name> <result>" lines.

#include <map>
#include <sstream>
#include <string>

// The STEP lines of the consumer's output, by name.
inline std::map<std::string, std::string> consumerSteps(const std::string& log)
{
    std::map<std::string, std::string> s;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("STEP ", 0) != 0)
            continue;
        const size_t sp = line.find(' ', 5);
        s[line.substr(5, sp - 5)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return s;
}
