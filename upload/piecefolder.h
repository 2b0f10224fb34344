// The folder of one run for the temporary pieces of split files: "drovik-XXXXXX" in the
// temporary folder, mode 0700, so that no other user can see, add or swap a piece, and
// locked for as long as the run holds it, so that a later start can tell the folders of
// runs that have ended from those of runs that go on. A marker file in it, written before
// the folder gets its name, tells it from a folder of the member's of the same name.
#pragma once

#include <wx/string.h>

#include <string>

class PieceFolder
{
public:
    PieceFolder() = default;
    // Removes the pieces, the marker and the folder. Anything else found in it stays, and
    // the folder with it.
    ~PieceFolder();
    PieceFolder(const PieceFolder&) = delete;
    PieceFolder& operator=(const PieceFolder&) = delete;

    // Makes a new empty piece file (0600) in the folder, which is made on first use, and
    // opens it for writing; its path goes to path. The descriptor, or -1 with errno set
    // when the folder or the file cannot be made.
    int createPiece(wxString& path);
    // Opens a piece that createPiece made for reading. The file is reached through the
    // folder that this run made and holds open, never by its path: whatever another user
    // puts at that path is not read. -1 when path names no piece of this folder.
    int openPiece(const wxString& path) const;
    // Deletes a piece that createPiece made, through the folder that this run made and
    // holds open, never by its path: whatever another user puts at that path, a link to a
    // folder of the member's included, stays. False when path names no piece of this
    // folder or the piece cannot be deleted.
    bool removePiece(const wxString& path) const;

    // The folder's path; empty before the first piece.
    const wxString& path() const { return folder; }

    // The temporary folder that the run's folder goes into ($TMPDIR or the system's). A
    // relative $TMPDIR is resolved against the working folder of the first call, and means
    // that folder from then on. Empty when the folder that the environment names cannot
    // be read: no piece is then made anywhere else.
    static wxString temporaryFolder();
    // Removes from the temporary folder the piece folders of runs that have ended, and
    // nothing else: a folder named exactly as this program names them, of this user, mode
    // 0700, not locked by a live run, holding this program's marker for it and otherwise
    // only regular files named as pieces. In such a folder only those files and the marker
    // are deleted. Returns how many folders were removed.
    static int removeAbandoned(const wxString& temporaryFolder);

    // The beginning of the folders' names.
    static const char* const namePrefix;

private:
    bool open();
    // The name in the folder of a piece's path; false when path names no piece of it.
    bool pieceName(const wxString& path, std::string& name) const;

    int folderFd = -1;  // open on the folder, holding its lock
    wxString folder;
    unsigned long nextPiece = 0;
};
