// Process entry of the Tavolix desktop client.
int main() { return 0; }
