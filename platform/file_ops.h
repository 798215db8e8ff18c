#pragma once
// File operations of the mail store and the data layer: writes that appear under their final name
// only when complete (temporary file in the same folder, fsync, rename), moves that never replace
// an existing entry, and copies that keep the source's modification time.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One entry of a folder listing (the fields a mail folder listing needs).
struct FindFileData {
    std::string cFileName;   // name inside the folder, without any path
    uint64_t nFileSize = 0;  // size in bytes
    bool isDirectory = false;
    int64_t ftLastWriteTime = 0;   // modification time, nanoseconds since the epoch
    int64_t ftLastAccessTime = 0;  // access time, nanoseconds since the epoch
    int64_t ftCreationTime = 0;    // status change time, nanoseconds since the epoch
};

// Lists the entries of `folder` whose names match the wildcard `pattern` ("*", "?"), compared
// without regard to ASCII case like a Windows search; "." and ".." are never listed. Appends to
// `out` in directory order; returns the number appended (0 when the folder cannot be read).
int FindFiles(const std::string& folder, const std::string& pattern, std::vector<FindFileData>& out);

// True when a file or folder exists at `path` (no wildcards).
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// The text from the last "." of `path` to its end, lower-cased; empty when there is no ".".
std::string GetFileExtension(const std::string& path);

// Makes one folder, readable by its owner only (0700); true when it exists afterwards (an
// existing folder counts as success).
bool MakeFolder(const std::string& path);

// True for the name of a temporary file made on the way to a final name (a leading "." and
// ".tmp-" inside it, as the writers below and the staged deliveries name them).
bool IsTemporaryFileName(const std::string& name);
// At start-up: gives every folder of the tree below and including `root` the mode 0700 and
// removes the temporary files that a crash left behind. Symbolic links are not followed.
// Returns the number of files removed.
int RepairFolderTree(const std::string& root);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& data);

// Writes `data` to a temporary file beside `path`, flushes it with fsync and renames it to `path`.
// With `replace` an existing file is replaced atomically; without it an existing entry makes the
// write fail and stay away. The folder is fsync'ed after the rename. False on any failure, and
// then no temporary file is left behind. Without `durable` neither the file nor the folder is
// fsync'ed: the name still never shows a partial file, but a crash may bring back the old one.
bool WriteFileAtomic(const std::string& path, const std::string& data, bool replace = true, bool durable = true);

// Copies `from` to `to` byte for byte through a temporary file, keeping the source's modification
// time; never replaces an existing `to`.
bool CopyFileKeepTime(const std::string& from, const std::string& to);
class CAtomicFileWriter;
// The copy of CopyFileKeepTime written through `writer` (opened for `to`); the commit is the
// caller's.
bool CopyInto(const std::string& from, const std::string& to, CAtomicFileWriter& writer);

// Renames `from` to `to` unless `to` exists (renameat2 with RENAME_NOREPLACE).
bool MoveNoReplace(const std::string& from, const std::string& to);

class CFolderSyncs;
// Renames as MoveNoReplace, but leaves the fsync of the target folder to `syncs`.
bool MoveNoReplace(const std::string& from, const std::string& to, CFolderSyncs& syncs);

// Gives the complete, durable file `from` the second name `to` (never replacing an existing
// entry): a hard link where both lie on one file system, else a copy through a temporary file
// that keeps the modification time and is fsync'ed. Only for files whose content never changes
// again, since a link shares it. The fsync of the folder of `to` is left to `syncs`.
bool LinkOrCopyFile(const std::string& from, const std::string& to, CFolderSyncs& syncs);

// The bytes an unprivileged writer may still put on the file system of `path`; -1 when it cannot
// be told.
int64_t FreeBytesAt(const std::string& path);

// Deletes one file; true when it is gone afterwards.
bool DeleteFileAt(const std::string& path);

// Sets the modification time (nanoseconds since the epoch) of `path`.
bool SetModificationTime(const std::string& path, int64_t nanoseconds);

// fsync of a folder, so that a rename inside it is durable. Threads of the process that sync the
// same folder (whatever the spelling of its path, NormalFolderPath) at the same time share the
// fsync: each returns after an fsync that began after its call, true when none since has failed.
bool SyncFolder(const std::string& folder);
// The fsync of `folder` that a SyncFolder called now would wait for: the first to begin after
// this call. An entry made in the folder before the call is durable once it has finished.
uint64_t NextFolderSync(const std::string& folder);
// Returns once the fsync `sync` of `folder` (NextFolderSync) or a later one has finished, running
// it when no other thread is; true when none since `sync` has failed.
bool AwaitFolderSync(const std::string& folder, uint64_t sync);

// The folders whose new entries must become durable before a store is acknowledged: each folder
// is fsync'ed once, however many entries were made in it.
class CFolderSyncs {
public:
    // Called after the folder's new entry is made.
    void Add(const std::string& folder);
    // The folder of the file `path`.
    void AddFolderOf(const std::string& path);
    // Waits for an fsync of every folder added since the last Flush that began after its last
    // Add (one that another thread runs serves as well); false when any of them failed.
    bool Flush();

private:
    std::vector<std::pair<std::string, uint64_t>> m_folders;  // with the fsync needed (NextFolderSync)
};

// A file written piece by piece that appears under its final name only when Commit succeeds:
// the bytes go to a temporary file in the final file's folder; Commit fsyncs it and renames it
// without replacing an existing entry. A writer that is destroyed without a Commit removes its
// temporary file.
class CAtomicFileWriter {
public:
    CAtomicFileWriter() = default;
    ~CAtomicFileWriter();
    CAtomicFileWriter(const CAtomicFileWriter&) = delete;
    CAtomicFileWriter& operator=(const CAtomicFileWriter&) = delete;

    // Starts a file that will be named `finalPath`; false when the temporary file cannot be made.
    bool Open(const std::string& finalPath);
    bool Write(const char* data, size_t size);
    bool Write(const std::string& data) { return Write(data.data(), data.size()); }
    // The modification time the file gets at Commit (nanoseconds since the epoch).
    void SetModificationTime(int64_t nanoseconds);
    // Flushes and renames; false (and the temporary file removed) when anything failed, the
    // final name already existing among them.
    bool Commit();
    // As Commit, but the fsync of the folder is left to `syncs`.
    bool Commit(CFolderSyncs& syncs);
    // As Commit(syncs), under another name in the folder of the one given to Open.
    bool CommitAs(const std::string& finalPath, CFolderSyncs& syncs);
    // As Commit, but an existing file of the final name is replaced atomically.
    bool CommitReplacing();
    // Without durability, Commit skips every fsync (for files that are rebuilt after a crash).
    void SetDurable(bool durable) { m_durable = durable; }
    // Removes the temporary file; nothing appears.
    void Abandon();
    bool IsOpen() const { return m_fd >= 0; }

private:
    bool Finish(bool replace, CFolderSyncs* syncs);

    int m_fd = -1;
    bool m_failed = false;
    bool m_durable = true;
    int64_t m_mtime = -1;
    std::string m_finalPath;
    std::string m_tempPath;
};
