#pragma once

// A sound device as a desktop session has one: a PulseAudio server of the test's own with a
// null sink, a device that plays into nothing at a sound card's pace. It serves only on a unix
// socket in a runtime folder of its own, where a client of the session looks for it
// ($XDG_RUNTIME_DIR/pulse/native), and loads nothing else.
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "peers/process.h"

namespace e2e {

class SoundServer {
public:
    SoundServer() = default;
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts the server and waits until it answers; false when it does not within 30 s.
    bool start();
    // What the server wrote.
    std::string output() const { return m_process.output(); }
    // The settings that put a client into the server's session (its runtime folder).
    QStringList clientEnvironment() const;
    // The streams that the process `pid` plays into the null sink now.
    int streamsOf(qint64 pid) const;
    // The sink's state as the server reports it ("RUNNING" while a stream plays into it).
    QString sinkState() const;
    // The server's description of the streams it plays, for a failure's message.
    std::string streams() const;

private:
    std::string pactl(const std::vector<std::string>& arguments) const;

    peers::Process m_process;
    std::string m_runtime;
};

}  // namespace e2e
