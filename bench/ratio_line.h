#pragma once
// The one summary line every comparison ends in: "RATIO <name> <ours/peer> (goal <= x)", the name
// one word (anything but letters, digits, '_', '.', '=' becomes '_').
#include <cctype>
#include <cstdio>
#include <string>

inline void PrintRatio(std::string name, double oursOverPeer, double goal) {
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '=') c = '_';
    std::printf("RATIO %s %.3f (goal <= %.2f)\n", name.c_str(), oursOverPeer, goal);
}
