/*
 * Defines the name tables behind the enumerated settings of a location. CEnumWrapper searches them
 * in both directions, from name to value on reading and from value to name on writing. The names
 * are file content: after a name is changed, files holding the old one no longer match a row. A
 * new value needs its row above the closing KVF_KEY_TABLE_END row.
 */
#include "EnumWrapper.h"

// Value 0 has a name here, so a freshly reset location can pass the name check before a write.
const enumLookUpStruct contype_def_table[] = {
    {CONTYPE_UNKNOWN, "unknown"},
    {CONTYPE_BRONDI_SERVER, "Brondi Server"},
    {CONTYPE_FTP_SERVER, "FTP Server"},
    {CONTYPE_BRONDI_FTP_SERVER, "Brondi FTP Server"},
    {CONTYPE_DICOM_QR, "DICOM Q/R Server"},
    {CONTYPE_DISK_DIRECTORY, "Disk Directory or CD Drive"},
    {KVF_KEY_TABLE_END, ""},
};

// Letter case in the names does not matter for reading: "FAST" finds the row "fast" and gives 2.
const enumLookUpStruct speed_def_table[] = {
    {SPEED_UNKNOWN, "unknown"},
    {SPEED_SLOW, "Slow"},
    {SPEED_FAST, "fast"},
    {KVF_KEY_TABLE_END, ""},
};

const enumLookUpStruct comptype_def_table[] = {
    {COMPTYPE_UNKNOWN, "unknown"},
    {COMPTYPE_JPEG12, "JPEG 12-Bit"},
    {COMPTYPE_WAVELET, "Wavelet"},
    {COMPTYPE_ORIGINAL, "Original"},
    {KVF_KEY_TABLE_END, ""},
};

// "High Qual" comes first although its value is 1: the lists show the rows in this order.
const enumLookUpStruct compqual_def_table[] = {
    {COMPQUAL_HIGH, "High Qual"},
    {COMPQUAL_MED_HIGH, "Med-High Qual"},
    {COMPQUAL_MED, "Med Qual"},
    {COMPQUAL_MED_LOW, "Med-Low Qual"},
    {COMPQUAL_LOW, "Low Qual"},
    {KVF_KEY_TABLE_END, ""},
};

// There is no "unknown" row, so the reset value 0 means "Patient Root".
const enumLookUpStruct qrroot_def_table[] = {
    {QRROOT_PATIENT, "Patient Root"},
    {QRROOT_STUDY, "Study Root"},
    {KVF_KEY_TABLE_END, ""},
};

const enumLookUpStruct lossless_def_table[] = {
    {LOSSLESS_NONE_FAST, "None-Fast"},
    {LOSSLESS_NORMAL, "Normal"},
    {LOSSLESS_MAX_SLOW, "Max-Slow"},
    {KVF_KEY_TABLE_END, ""},
};
