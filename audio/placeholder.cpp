// Audio decoders.
