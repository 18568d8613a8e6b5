#pragma once

#include <stdexcept>
#include <string>

/**
    A failure the user can fix, with the message that tells them how.

    Usage errors (an unknown option, a value out of range) exit with status 2 and point
    to --help; everything else (a missing or unreadable file, a failed write) with 1.
*/
class RenderError : public std::runtime_error
{
public:
    enum class Kind
    {
        usage,
        failure
    };

    RenderError (Kind errorKind, const std::string& message)
        : std::runtime_error (message), kind (errorKind) {}

    static RenderError usage (const std::string& message) { return { Kind::usage, message }; }
    static RenderError failure (const std::string& message) { return { Kind::failure, message }; }

    int exitCode() const noexcept { return kind == Kind::usage ? 2 : 1; }
    bool isUsage() const noexcept { return kind == Kind::usage; }

private:
    Kind kind;
};
