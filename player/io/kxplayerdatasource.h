#pragma once

// A producer of media bytes or frames owned by the engine's source reader. The engine's spine
// only ever destroys one (a command carrying it was discarded unread); the source operations
// come with the data sources themselves.
class KXPlayerDataSource {
public:
    virtual ~KXPlayerDataSource() = default;
};
