/* Prints one greeting through greet, whose hand-written prototype must match its definition. */
void greet(const char* who);

int main(void) {
  greet("Taskelo");
  return 0;
}
