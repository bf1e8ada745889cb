// The production check's lines for the Object effect's models.
#pragma once

// Reads every model the Object effect loads, through the player's own reader, and prints one line
// per model, "ok: model ..." or "wrong: model ...": its object name, counts, lights, camera and
// texture map. Returns the number of wrong lines.
int check_object_models();
