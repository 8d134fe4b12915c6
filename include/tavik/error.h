#pragma once
// The first-error record of every fallible public operation.
#include <string>

namespace tavik {

// Holds the first failure reported to it: message, source file and line. An operation
// handed a record that already holds a message does no work and returns its failure value.
struct Error {
    const char* message = nullptr;
    const char* file = nullptr;
    int line = 0;

    Error() = default;
    Error(const Error& other) { *this = other; }
    Error& operator=(const Error& other) {
        if (this != &other) {
            _text = other._text;
            message = other.message == other._text.c_str() ? _text.c_str() : other.message;
            file = other.file;
            line = other.line;
        }
        return *this;
    }

    // Keeps the three values only while no message is held: the first error wins.
    // `message` must outlive the record (a literal, as at every fixed site).
    void SetFirstError(const char* text, const char* sourceFile, int sourceLine) {
        if (message) return;
        message = text;
        file = sourceFile;
        line = sourceLine;
    }
    // Same for a composed message, which the record keeps a copy of.
    void SetFirstError(std::string text, const char* sourceFile, int sourceLine) {
        if (message) return;
        _text = std::move(text);
        SetFirstError(_text.c_str(), sourceFile, sourceLine);
    }

    bool IsOK() const { return message == nullptr; }

private:
    std::string _text;
};

}  // namespace tavik
