// An archiver that does nothing: what is timed is pelnok's own cost.
int main() {
    return 0;
}
