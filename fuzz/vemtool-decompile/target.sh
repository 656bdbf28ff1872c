# Fuzz target: vemtool decoding an image back into a data file (to stdout),
# which checks every stored value of an intact image.
# Sourced by fuzz/run.sh; the paths are relative to the repository root.
binary=vemtool  # in build-fuzz/
args=(decompile @@)
dict=fuzz/vemtool/vemtool.dict
seeds=fuzz/vemtool/seeds.sh
