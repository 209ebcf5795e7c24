// Linux layer: placeholder translation unit until the layer's files land.
