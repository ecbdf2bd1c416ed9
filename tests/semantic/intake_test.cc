// The intake on real files: what one run accepts, a later run takes up once the first has ended.

#include "semantic/intake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "semantic/intake_format.h"
#include "support/temp_dir.h"

namespace cairn::semantic {
namespace {

// The length is given because the content holds a NUL byte: a string built from the bare literal
// would end after "med". All 7 bytes have to survive the encoding.
const NoteText kCopy{"n1", "Æblekage", std::string("med\0nul", 7), 1700000000000};
const DeleteNote kDeletion{"n2", 1700000000123};
// Empty texts and a negative time are the edge values that a record must carry unchanged.
const NoteText kOldCopy{"n3", "", "", -5};

// A change as a line to compare: the fields in order.
std::string shown(const IndexChange& change) {
  // Gives, for example, "deletion n2|1700000000123" for kDeletion. get_if returns null for a
  // deletion, and the code below then takes the change as one.
  if (const auto* note = std::get_if<NoteText>(&change)) {
    return "copy " + note->id + "|" + note->title + "|" + note->content + "|" + std::to_string(note->updated_at);
  }
  const auto& deletion = std::get<DeleteNote>(change);
  return "deletion " + deletion.id + "|" + std::to_string(deletion.deleted_at);
}

std::vector<std::string> shown(const std::vector<IndexChange>& changes) {
  std::vector<std::string> lines;
  for (const IndexChange& change : changes) lines.push_back(shown(change));
  return lines;
}

TEST(IntakeFormat, ReadsEveryWholeRecordAndStopsAtADamagedTail) {
  const std::string first = encode_intake_record(kCopy);
  const std::string second = encode_intake_record(kDeletion);
  const std::string third = encode_intake_record(kOldCopy);
  const std::string whole = std::string(kIntakeHeader) + first + second + third;
  std::string flipped = whole;
  // Flips one bit inside the second record and leaves the length alone, so only a check of the
  // record's bytes can notice it. Decoding stops there: the third record is whole but is not read,
  // which leaves 1 change.
  flipped[kIntakeHeader.size() + first.size() + 3] ^= 0x01;
  struct Case {
    const char* name;
    std::string text;
    std::size_t changes;
    bool damaged_tail;
  };
  // A file cut inside the third record keeps the first two changes. An empty file counts as
  // undamaged, while text without the header gives no changes and is reported as damaged.
  const Case cases[] = {
      {"every record whole", whole, 3, false},
      {"the last record cut short", whole.substr(0, whole.size() - 1), 2, true},
      {"the last record cut after its kind", whole.substr(0, whole.size() - third.size() + 1), 2, true},
      {"a changed byte in the second record", flipped, 1, true},
      {"the header alone", std::string(kIntakeHeader), 0, false},
      {"an empty file", "", 0, false},
      {"no header", first, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IntakeContents contents = decode_intake(c.text);
    EXPECT_EQ(contents.changes.size(), c.changes);
    EXPECT_EQ(contents.damaged_tail, c.damaged_tail);
  }
  const auto all = decode_intake(whole);
  // The cases above compare only counts; this compares every field and the order.
  EXPECT_EQ(shown(all.changes), (std::vector<std::string>{shown(kCopy), shown(kDeletion), shown(kOldCopy)}));
}

class IntakeTest : public ::testing::Test {
 protected:
  // Accepts each change into the intake as the handle does, delivering it.
  static void accept_all(Intake& intake, const std::vector<IndexChange>& changes) {
    for (const IndexChange& change : changes) {
      // The callback stands for handing the change to the worker, and true means that it was
      // taken.
      const auto accepted = intake.accept(encode_intake_record(change), [] { return true; });
      ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
      EXPECT_EQ(*accepted, Intake::Delivery::kDelivered);
    }
  }

  // What a start after the runs so far takes up.
  std::vector<std::string> taken_up_by_a_new_run() {
    // This run settles nothing and ends when the function returns.
    Intake later(folder_);
    return shown(later.adopt_ended_journals());
  }

  cairn::testing::TempDir temp_;
  // Initialised from temp_, so it has to be declared after it. Neither folder level is created
  // here; the intake does that itself.
  std::filesystem::path folder_ = temp_ / "data" / "semantic-intake";
};

TEST_F(IntakeTest, AnEndedRunsChangesAreTakenUpInOrderUntilTheyAreSettled) {
  {
    // The end of each scope ends that run and leaves its journal for a later one.
    Intake first(folder_);
    accept_all(first, {kCopy, kDeletion});
  }
  {
    Intake second(folder_);
    accept_all(second, {kOldCopy});
  }
  Intake third(folder_);
  EXPECT_EQ(shown(third.adopt_ended_journals()),
            (std::vector<std::string>{shown(kCopy), shown(kDeletion), shown(kOldCopy)}));
  // Held by the run that took them up: no other start takes them too.
  EXPECT_TRUE(taken_up_by_a_new_run().empty());
  // The number counts the run's own changes that are done. This run accepted none, so 0 means
  // nothing is pending, and the journals it took up can go.
  third.settle(0);
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(IntakeTest, ARunningProgramsJournalIsLeftToItAndEmptiedOnceSettled) {
  Intake running(folder_);
  accept_all(running, {kCopy, kDeletion});
  // The journal has two changes in it, but its run is still alive, so another start must get
  // nothing.
  EXPECT_TRUE(taken_up_by_a_new_run().empty());
  // One change is still on its way: nothing goes.
  running.settle(1);
  running.close_with_pending();
  // What a run that ends now leaves is its journal whole.
  EXPECT_EQ(std::filesystem::file_size(running.journal_path()),
            kIntakeHeader.size() + encode_intake_record(kCopy).size() + encode_intake_record(kDeletion).size());

  Intake settled(temp_ / "other");
  accept_all(settled, {kCopy});
  // One change accepted and one done: the journal shrinks to its header but stays in place for
  // further changes. Only settle_at_end removes the file.
  settled.settle(1);
  EXPECT_EQ(std::filesystem::file_size(settled.journal_path()), kIntakeHeader.size());
  settled.settle_at_end(1);
  EXPECT_TRUE(std::filesystem::is_empty(temp_ / "other"));
}

TEST_F(IntakeTest, AChangeTheWorkerRefusesLeavesNothingBehind) {
  {
    Intake intake(folder_);
    accept_all(intake, {kCopy});
    // A refusal is a normal result and not an error, so has_value() is true. The record must not
    // stay in the journal, or a later start would take up a change that the caller was told was
    // refused.
    const auto refused = intake.accept(encode_intake_record(kDeletion), [] { return false; });
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, Intake::Delivery::kRefused);
  }
  EXPECT_EQ(taken_up_by_a_new_run(), (std::vector<std::string>{shown(kCopy)}));
}

TEST_F(IntakeTest, AJournalRemovedUnderTheRunIsKeptAgainWithWhatItHeld) {
  struct Case {
    const char* name;
    // What happens between the removal and the next change, so that the run can notice the loss.
    std::function<void(Intake&)> notice;
  };
  const Case cases[] = {
      {"the worker looks before its next write",
       [](Intake& intake) { ASSERT_TRUE(intake.keep_at_path().has_value()); }},
      // Accepting looks at the path at most once a millisecond.
      {"the next change looks", [](Intake&) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Intake intake(folder_);
      accept_all(intake, {kCopy});
      // Takes away the folder and the journal while the run still has it in use. The first change
      // has to come back from what the run itself holds, ahead of the one accepted next.
      std::filesystem::remove_all(temp_ / "data");
      c.notice(intake);
      accept_all(intake, {kDeletion});
    }
    EXPECT_EQ(taken_up_by_a_new_run(), (std::vector<std::string>{shown(kCopy), shown(kDeletion)}));
    // Clears this case's journal, or the next case would take up its changes too.
    std::filesystem::remove_all(temp_ / "data");
  }
}

TEST_F(IntakeTest, AFolderThatCannotBeMadeRefusesTheChangeWithTheReason) {
  // A plain file in place of the parent folder makes creating the intake folder fail.
  std::ofstream(temp_ / "data") << "a file where the data folder should be";
  // The constructor reports nothing; the reason comes with the first accept.
  Intake intake(folder_);
  const auto accepted = intake.accept(encode_intake_record(kCopy), [] { return true; });
  ASSERT_FALSE(accepted.has_value());
  EXPECT_NE(accepted.error().message.find("Not a directory"), std::string::npos) << accepted.error().message;
}

TEST_F(IntakeTest, LinksAndForeignFilesInTheFolderAreNotTakenUp) {
  {
    Intake intake(folder_);
    accept_all(intake, {kCopy});
  }
  const auto journal = *std::filesystem::directory_iterator(folder_);
  const auto outside = temp_ / "outside.intake";
  // The copy is a whole, readable journal and the link has the .intake ending, so being a link is
  // what has to keep it out. If it were followed, kCopy would appear twice below.
  std::filesystem::copy_file(journal.path(), outside);
  std::filesystem::create_symlink(outside, folder_ / "0000000000000000-link.intake");
  std::ofstream(folder_ / "notes.txt") << "not a journal";
  EXPECT_EQ(taken_up_by_a_new_run(), (std::vector<std::string>{shown(kCopy)}));
}

}  // namespace
}  // namespace cairn::semantic
