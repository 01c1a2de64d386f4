// placeholder: the codec's sources land here
