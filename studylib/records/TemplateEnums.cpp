/*
 * Pairs the enumerators of four template settings with the words that stand for them in
 * page-template files, for lookup in both directions. Each table closes with a KVF_KEY_TABLE_END
 * row, because the header declares the arrays without a length.
 */
#include "TemplateEnums.h"

const enumLookUpStruct modality_def_table[] = {
    {MODALITY_ANY, "Any"}, {MODALITY_NUCLEAR, "Nuclear"}, {MODALITY_MR, "MR"},     {MODALITY_CT, "CT"},
    {MODALITY_US, "US"},   {MODALITY_OTHER, "Other"},     {KVF_KEY_TABLE_END, "None"},
};

const enumLookUpStruct tiletype_def_table[] = {
    {TILE_VERTICAL, "vertical"},
    {TILE_HORIZONTAL, "horizontal"},
    {TILE_SMART, "smart"},
    {KVF_KEY_TABLE_END, "None"},
};

const enumLookUpStruct patorient_def_table[] = {
    {PATORIENT_UNKNOWN, "unknown"},
    {PATORIENT_HEADFIRST, "headfirst"},
    {PATORIENT_FEETFIRST, "feetfirst"},
    {KVF_KEY_TABLE_END, "None"},
};

const enumLookUpStruct orthoorient_def_table[] = {
    {ORTHOORIENT_CARDIAC, "cardiac"},
    {ORTHOORIENT_BODY, "body"},
    {KVF_KEY_TABLE_END, "None"},
};

