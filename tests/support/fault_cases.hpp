#pragma once

#include "scratch_dir.hpp"

#include <string>
#include <vector>

// The data sets of the fault runs, and the invariants that must hold after
// any run on them, whatever call failed or where the process was stopped:
// the data files hold the original bytes, the final bytes, or (for the user
// file that votefix tidies in place) a mix of original and tidied records;
// exit status 0 exactly when the final state was reached; one line of
// message otherwise, and the message tells the truth about the files.

// votefix: wrong tallies, votes at or past their booth's choices, votes in
// slots that no booth occupies, two batches of records and bytes behind the
// last record.
struct VotefixData {
    std::string booth_before, booth_after, user_before, user_after;
    std::vector<std::string> records_before, records_after;
    std::string header, trailer;
};
const VotefixData& votefix_data();

// votefix --move-votes: a booth deleted in the middle (the two after it
// move up a slot) and two choices of another swapped, since the tallies
// were counted; a booth before them with stale tallies, votes past every
// choice and below -1, two batches of records and bytes behind the last
// one. `user_after` is what the operator meant, moved and tidied; the
// run replaces USER.QZ with it whole.
struct VotefixMoveData {
    std::string booth_before, booth_after, user_before, user_after;
};
const VotefixMoveData& votefix_move_data();

// userconv: booths whose ids the old records name or not, names with bytes
// behind their terminator, two batches of records, bytes behind the last record.
struct UserconvData {
    std::string booth, user_before, user_after;
    std::string old_backup = "an older backup that the conversion replaces";
    std::string stale_temporary = "left by an interrupted conversion";
};
const UserconvData& userconv_data();

// Where the data files of a run lie in its directory.
struct FaultFiles {
    std::string booth_name = "BOOTH.QZ"; // the name in the data directory
    std::string user_name = "USER.QZ";
    std::string booth_file = "BOOTH.QZ";          // the file that holds the booths
    std::string booth_temporary = "BOOTH-QZ.TMP"; // beside it
    std::string moved_user = "USER-MV.TMP";       // votefix --move-votes: the new USER.QZ
    bool booth_link = false;                      // booth_name is a symbolic link to booth_file
    bool old_backup_and_temporary =
        false; // userconv: a USER-QZ.BAK and a stale USER-QZ.TMP lie there
    // userconv: the file system gives a file a second name, so that USER.QZ
    // is never missing; without, a run cut off between the two renames of
    // its swap leaves none, until the next run finishes the swap.
    bool second_names = true;
};

struct FaultOutcome {
    int status = 0;
    std::string message; // what the run wrote on standard error
    bool killed = false;
    bool removal_failed = false; // the removal of a temporary file was failed
};

// One message of one line. A message meant for the console ends in LF CR.
bool one_line(const std::string& text);

void check_exit_status(const FaultOutcome& result, bool final_state);
void check_votefix_files(const FaultFiles& scenario, const ScratchDir& dir,
                         const FaultOutcome& result);
// After a run that moves the votes: the old files, or the new USER.QZ
// beside the old BOOTH.QZ (whose tallies its votes agree with, so that a
// plain run finds no booth edit), or both new; never a USER.QZ of some
// records moved and some not.
void check_votefix_move_files(const FaultFiles& scenario, const ScratchDir& dir,
                              const FaultOutcome& result);
void check_userconv_files(const FaultFiles& scenario, const ScratchDir& dir,
                          const FaultOutcome& result);
