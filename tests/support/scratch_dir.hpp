#pragma once

#include <map>
#include <string>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the test ends.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const; // fails the test if missing
    bool exists(const std::string& name) const;
    void make_read_only(const std::string& name) const;
    // Removes a file, a link or an empty directory, read-only or not; nothing when it is not there.
    void remove(const std::string& name) const;

private:
    std::string path_;
};

// Runs the enclosing scope with the scratch directory as the current directory.
class InDirectory {
public:
    explicit InDirectory(const std::string& path);
    ~InDirectory();

private:
    std::string previous_;
};

// Which file a name holds (its inode number; its file index on Windows): a
// file that is replaced gets another. 0 when the name holds none.
unsigned long long file_number(const std::string& path);

// Every entry of a directory with its bytes; a directory is marked as such.
std::map<std::string, std::string> snapshot(const ScratchDir& dir);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
