// The archive reads a load is about to make, made ahead of it on threads of their own: one thread
// extracts the entries in the order the load will ask for them (the solid stream decoded once, in
// order, the extraction log and the diagnoses of failures as the load itself makes them), worker
// threads decode the pictures and finish the models, and the load takes each result when it asks
// for the entry (load_archive_image, load_archive_picture and read_model_3ds do that themselves).
//
// The load's thread keeps everything it did: the uploads, the lists, the lines on stderr, in its
// own order. A read the load makes that was not announced, or not in the order announced, is made
// by the load itself once the extracting thread is done; its result is the same, only the
// extraction log's order differs then.
//
// In a build without threads (the browser) the announcements are ignored and every read is made
// by the load.
#pragma once

#include <cstdint>

#include "assets/images.h"
#include "assets/model3ds.h"

// Announcements, in the order the load will make the reads, before read_ahead_start. A picture is
// taken by a load of the same entry, layout and voice; a model by read_model_3ds of the entry.
void read_ahead_picture(const char* entry_name, PictureLayout layout, PictureVoice voice);
void read_ahead_model(const char* entry_name);
// An entry's bytes as they are. A reader that keeps what an earlier reader of the same entry
// extracted (the flare sprite's second loader) is announced the same way: the entry is extracted
// again only when no earlier announcement of it was extracted.
void read_ahead_bytes(const char* entry_name);

// Work a load is about to do that needs neither the archive nor GL (the words TextWriter
// rasterises), done ahead: `work(user)` runs once on a worker, handed to the workers when the
// extracting thread comes to it in the announced order.
void read_ahead_work(void (*work)(void*), void* user);

// Starts the threads on what was announced. From here until read_ahead_wait_for_extractor returns
// the archive's extractor is theirs.
void read_ahead_start();

// True from read_ahead_start to read_ahead_end.
bool read_ahead_running();

// The results, each taken once: true when the read-ahead made this read (after waiting for it),
// and the result handed over; false when it did not, and the caller makes the read itself (after
// read_ahead_wait_for_extractor).
bool read_ahead_take_picture(const char* entry_name, PictureLayout layout, PictureVoice voice,
                             DecodedPicture* picture);
bool read_ahead_take_model(const char* entry_name, ModelRead* read);
bool read_ahead_take_bytes(const char* entry_name, PictureBytes* bytes);
// True when the read-ahead ran `work(user)` (after waiting for it to end).
bool read_ahead_take_work(void (*work)(void*), void* user);

// Work the load hands over while the read-ahead runs, once what it needs is there (a particle
// mesh's sort, once the mesh's list is compiled): `work(user)` runs once on a worker, after the
// announced work handed to the workers before it; read_ahead_take_work waits for it. False when
// no read-ahead runs: the caller does the work itself.
bool read_ahead_hand_over(void (*work)(void*), void* user);

// Waits until the extracting thread has made every extraction announced. Returns at once when no
// read-ahead runs.
void read_ahead_wait_for_extractions();

// A user of the extractor that takes it over once those extractions are made (the music decoded
// ahead, which waits for read_ahead_wait_for_extractions first): `wait_until_given_back` returns
// once it has let the extractor go. Null: none.
void read_ahead_hand_extractor_on(void (*wait_until_given_back)());

// Waits until the extractor is free for another user: the extractions made and the user it was
// handed on to done with it. What a load calls before a read the read-ahead did not make.
void read_ahead_wait_for_extractor();

// Ends the read-ahead: waits for its threads and gives back whatever was not taken, so that the
// next announcement starts a new one. The load pass calls it as it ends, engine_reset too.
void read_ahead_end();

// What the last read-ahead did not serve, counted from its start until the next start: reads the
// load made itself while it ran (not announced, or announced otherwise), and announced reads the
// load never took. Both 0 when the announcements and the load agree.
struct ReadAheadMisses {
    uint32_t made_by_load;
    uint32_t never_taken;
};
ReadAheadMisses read_ahead_misses();

// Off, announcements are ignored and every read is made by the load (tests compare the two).
// On at start-up.
void read_ahead_allow(bool allowed);
