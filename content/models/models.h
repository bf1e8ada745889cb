// The production's thirteen models for the Object effect, made from code: their shapes, lights
// and texture maps.
#pragma once

#include <string>
#include <vector>

#include "content/models/writer3ds.h"
#include "content/pictures/pictures.h"

struct ProductionModel {
    std::string entry_name;  // "data\objects\xx001.3ds" ...
    ModelFile model;
};

// The model files in the order of the Object effect's table: xx001 to xx007, xx009, xx010,
// xx013, xx015, xx016, xx018.
std::vector<ProductionModel> production_models();

// The archive entries: the 3DS files and the texture maps they name (JPEG, power-of-two squares,
// under "data\objects\").
std::vector<NamedFile> production_model_files();
