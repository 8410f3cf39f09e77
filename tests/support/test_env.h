#pragma once

#include <string>

namespace testenv {

// The fresh temporary folder that HOME and the XDG folders of this test process point into.
const std::string& homeDir();

// A new empty folder inside homeDir() (no '.' in its name); removed with the process's folder.
std::string makeTempDir(const std::string& stem);

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// Writes a whole file, making the folders on its way.
void writeFile(const std::string& path, const std::string& data);

// Whether anything (a link too, even a dangling one) stands at the path.
bool pathExists(const std::string& path);

}  // namespace testenv
