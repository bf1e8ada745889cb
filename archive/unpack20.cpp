// The RAR 2.0 decoder (being written).
