// .NET custom actions the dotnet tests run (compiled by mcs at build time).
using System;
using Taskelo.Bridge;

namespace TestActions {

// Reads its "Text" property, logs it, sets a variable; "fail" fails; validation wants a text.
public class StandardAction : ICustomAction {
  public bool OnValidate(NativeObject context) {
    string text = (string)((NativeObject)context.Get("Properties")).Get("Text");
    if (text == "") context.Call("AddError", "Text", "Text is required");
    return text != "";
  }
  public bool OnExecute(NativeObject context) {
    dynamic ctx = context;
    string text = ctx.Properties.Text;
    ctx.SendMessage("hello from .NET: " + text);
    context.Call("SetVariable", "FromDotNet", text.ToUpper());
    return text != "fail";
  }
  public bool GetCanTerminate() { return false; }
  public void Terminate(NativeObject context) {}

  public string Twice(object value) { return value.ToString() + value.ToString(); }
}

// Reads its DateTime property "When" as a DateTime, moves it on a day and a half hour, writes it
// back and says both.
public class DateAction : ICustomAction {
  public bool OnValidate(NativeObject context) { return true; }
  public bool OnExecute(NativeObject context) {
    dynamic ctx = context;
    DateTime when = ctx.Properties.When;
    ctx.Properties.When = when.AddDays(1).AddMinutes(30);
    DateTime back = ctx.Properties.When;
    const string format = "yyyy-MM-dd HH:mm:ss.fff";
    ctx.SendMessage("when " + when.ToString(format, System.Globalization.CultureInfo.InvariantCulture) + " then " +
                    back.ToString(format, System.Globalization.CultureInfo.InvariantCulture));
    return true;
  }
  public bool GetCanTerminate() { return false; }
  public void Terminate(NativeObject context) {}
}

public class ThrowingAction : ICustomAction {
  public bool OnValidate(NativeObject context) { throw new ArgumentException("validation boom"); }
  public bool OnExecute(NativeObject context) { Fail(); return true; }
  [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
  void Fail() { throw new InvalidOperationException("managed boom"); }
  public bool GetCanTerminate() { return false; }
  public void Terminate(NativeObject context) {}
}

// Counts the objects made, so that a test sees a new one after the domain was unloaded.
public class CountingAction : ICustomAction {
  static int made;
  readonly int number = ++made;
  public bool OnValidate(NativeObject context) { return true; }
  public bool OnExecute(NativeObject context) {
    context.Call("SendMessage", "object " + number + " of domain " + AppDomain.CurrentDomain.FriendlyName);
    return true;
  }
  public bool GetCanTerminate() { return false; }
  public void Terminate(NativeObject context) {}
}

public class ListIterator : ICustomIteratorAction {
  public bool OnValidate(NativeObject context) { return true; }
  public bool OnInitialiseIterator(NativeObject context, NativeObject items) {
    foreach (string s in new[] {"a", "b", "c"}) items.Call("Add", s);
    return true;
  }
  public string OnGetCurrentValue(NativeObject context, NativeObject items, int iteration) {
    context.Call("SendMessage", "iteration " + iteration);
    return (string)items.Call("Item", iteration - 1);
  }
  public bool IsVariableCompulsory(NativeObject context) { return false; }
}

// Runs /bin/sh printing two lines; live capture when the "Live" property is true.
public class EchoProgram : ICustomExecuteAction {
  public string GetExecutablePath(NativeObject context) { return "/bin/sh"; }
  public bool GetCommandLine(NativeObject context, NativeObject commandLine) {
    commandLine.Call("Add", "-c");
    commandLine.Call("Add", "echo 'one \u00e9\u20ac\U0001F600'; sleep 0.2; echo two; exit 3");
    return true;
  }
  public bool BeforeExecute(NativeObject context, NativeObject commandLine, ref bool redirectStdOut,
                            ref bool redirectStdErr, ref bool liveCapture, ref bool hideWindow,
                            ref bool waitForCompletion) {
    liveCapture = (bool)((NativeObject)context.Get("Properties")).Get("Live");
    return true;
  }
  public bool OnValidate(NativeObject context) { return true; }
  public bool OnInterpretResult(NativeObject context, int exitCode) { return exitCode == 3; }
  public bool OnSuccess(NativeObject context, int exitCode) {
    context.Call("SendMessage", "success " + exitCode);
    return true;
  }
  public bool OnFailure(NativeObject context, int exitCode) { return false; }
  public void OnStdOut(NativeObject context, string text) {
    context.Call("SendMessage", "out[" + text.TrimEnd('\r', '\n') + "]");
  }
  public void OnStdErr(NativeObject context, string text) {}
  public string GetStartDir(NativeObject context) { return ""; }
}

// Reaches its action through the action info object of the context, late-bound.
public class InfoAction : ICustomAction {
  public bool OnValidate(NativeObject context) {
    NativeObject info = (NativeObject)context.Get("ActionInfo");
    info.Call("PrivateSendValidationErrorMessage", "Greeting", "checked by .NET");
    return false;
  }
  public bool OnExecute(NativeObject context) {
    NativeObject info = (NativeObject)context.Get("ActionInfo");
    info.Call("PrivateSendLogMessage", "info sees " + info.Call("Get_Description"), 0);
    info.Call("Set_Description", "renamed by .NET");
    return true;
  }
  public bool GetCanTerminate() { return false; }
  public void Terminate(NativeObject context) {}
}

// Mail: what arrives is answered to every mailbox the object was given.
public class MailAction : ICustomAction, ICustomActionMailbox {
  NativeObject mailbox;
  public bool OnValidate(NativeObject context) { return true; }
  public bool OnExecute(NativeObject context) {
    context.Call("SendMessage", mailbox == null ? "no mailbox" : "posting");
    if (mailbox != null) mailbox.Call("Post", "hello from " + GetType().Name);
    return true;
  }
  public bool GetCanTerminate() { return false; }
  public void Terminate(NativeObject context) {}
  public void AttachMailbox(NativeObject box) { mailbox = box; }
  public void DetachMailbox(NativeObject box) { mailbox = null; }
  public void ReceiveMessage(NativeObject message, NativeObject context) {
    if (mailbox != null) mailbox.Call("Post", "got " + message.Call("Get_Name"));
  }
}

}

namespace TestActions {

// The .NET half of the console-runner tests' backed plug-in action: logs the "Greeting" setting
// as the project set it, and changes it (the change reaches the action's published property).
public class BackedGreeter : ICustomAction {
  public bool OnValidate(NativeObject context) { return true; }
  public bool OnExecute(NativeObject context) {
    dynamic ctx = context;
    string greeting = ctx.Properties.Greeting;
    ctx.SendMessage("backed greeting: " + greeting);
    ((NativeObject)context.Get("Properties")).Set("Greeting", greeting + " again");
    return true;
  }
  public bool GetCanTerminate() { return false; }
  public void Terminate(NativeObject context) {}
}

}
