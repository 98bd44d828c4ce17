// The managed half of the bridge between Taskelo and code running on the hosted runtime.
//
// Native objects (an action's context, its property store, an item list, a mailbox ...) reach
// managed code as NativeObject: a handle into the native side, called late-bound by member name
// (names match ignoring case). C# may call it explicitly (Get, Set, Call) or as dynamic.
//
// The interfaces below are the contract of custom actions: a class implements the ones its
// action kind needs. The native side calls them through Host, never directly.
using System;
using System.Collections.Generic;
using System.Dynamic;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.ExceptionServices;

namespace Taskelo.Bridge {

// A failure inside a native member called from managed code.
public class NativeException : Exception {
  public NativeException(string message) : base(message) {}
}

public sealed class NativeObject : DynamicObject {
  // Set by the native side when it hands the object over; released by the finalizer.
  internal IntPtr handle;

  ~NativeObject() {
    if (handle != IntPtr.Zero) Native.Release(handle);
  }

  const int Method = 1, PropertyGet = 2, PropertyPut = 4;

  static object Invoke(NativeObject target, string name, int flags, object[] args) {
    string error;
    object result = Native.Invoke(target.handle, name, flags, args ?? new object[0], out error);
    if (error != null) throw new NativeException(error);
    return result;
  }

  // Reads a property (with index arguments for an indexed one).
  public object Get(string name, params object[] args) { return Invoke(this, name, PropertyGet | Method, args); }
  // Writes a property: the value comes last, after any index arguments.
  public void Set(string name, params object[] indexAndValue) { Invoke(this, name, PropertyPut, indexAndValue); }
  public object Call(string name, params object[] args) { return Invoke(this, name, Method | PropertyGet, args); }

  public override bool TryGetMember(GetMemberBinder binder, out object result) {
    result = Get(binder.Name);
    return true;
  }
  public override bool TrySetMember(SetMemberBinder binder, object value) {
    Set(binder.Name, value);
    return true;
  }
  public override bool TryInvokeMember(InvokeMemberBinder binder, object[] args, out object result) {
    result = Call(binder.Name, args);
    return true;
  }
}

static class Native {
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern object Invoke(IntPtr handle, string name, int flags, object[] args, out string error);
  [MethodImpl(MethodImplOptions.InternalCall)]
  internal static extern void Release(IntPtr handle);
}

// A standard or decision action.
public interface ICustomAction {
  bool OnValidate(NativeObject context);
  bool OnExecute(NativeObject context);
  bool GetCanTerminate();
  void Terminate(NativeObject context);
}

// An iterator: fills the item list once, then answers one value per iteration (from 1).
public interface ICustomIteratorAction {
  bool OnValidate(NativeObject context);
  bool OnInitialiseIterator(NativeObject context, NativeObject items);
  string OnGetCurrentValue(NativeObject context, NativeObject items, int iteration);
  bool IsVariableCompulsory(NativeObject context);
}

// An action that runs a program it describes.
public interface ICustomExecuteAction {
  string GetExecutablePath(NativeObject context);
  bool GetCommandLine(NativeObject context, NativeObject commandLine);
  bool BeforeExecute(NativeObject context, NativeObject commandLine, ref bool redirectStdOut,
                     ref bool redirectStdErr, ref bool liveCapture, ref bool hideWindow, ref bool waitForCompletion);
  bool OnValidate(NativeObject context);
  bool OnInterpretResult(NativeObject context, int exitCode);
  bool OnSuccess(NativeObject context, int exitCode);
  bool OnFailure(NativeObject context, int exitCode);
  void OnStdOut(NativeObject context, string text);
  void OnStdErr(NativeObject context, string text);
  string GetStartDir(NativeObject context);
}

public interface ICustomActionDesignTime {
  void OnLoaded(NativeObject context);
  void OnPropertiesChanged(NativeObject context);
}

public interface ICustomActionDesignTimeCleanup {
  void OnCleanup(NativeObject context);
}

public interface ICustomActionRenameVariables {
  void OnRenameVariables(NativeObject context, NativeObject renames);
}

// The action's mailbox: "Post(message)" on the mailbox sends mail to native code; mail from
// native code arrives in ReceiveMessage.
public interface ICustomActionMailbox {
  void AttachMailbox(NativeObject mailbox);
  void DetachMailbox(NativeObject mailbox);
  void ReceiveMessage(NativeObject message, NativeObject context);
}

// What the native side calls. Every entry takes and returns objects only.
public static class Host {
  // Loads an assembly by path, by full name, or by simple name from the probe folders.
  public static object LoadAssembly(string key, string[] probeFolders) {
    if (key.IndexOf('/') >= 0) return Assembly.LoadFrom(key);
    try {
      return Assembly.Load(key);
    } catch (System.IO.FileNotFoundException) {
      if (key.IndexOf(',') >= 0) throw;
      foreach (string folder in probeFolders) {
        string file = System.IO.Path.Combine(folder, key + ".dll");
        if (System.IO.File.Exists(file)) return Assembly.LoadFrom(file);
      }
      throw new System.IO.FileNotFoundException(
          "File or assembly name " + key + ", or one of its dependencies, was not found.", key);
    }
  }

  // An instance of the type (name matched ignoring case), or null when the assembly has none.
  public static object CreateInstance(object assembly, string typeName) {
    return ((Assembly)assembly).CreateInstance(typeName, true);
  }

  static Type Contract(string name) {
    Type t = typeof(Host).Assembly.GetType("Taskelo.Bridge." + name, false);
    if (t == null) throw new ArgumentException("Unknown interface " + name);
    return t;
  }

  public static object Supports(object target, string iface) {
    return target != null && Contract(iface).IsInstanceOfType(target);
  }

  // Calls a member of one of the contract interfaces. By-reference arguments are written back
  // into args. An exception of the member is raised as it was thrown (its stack trace kept).
  public static object Call(object target, string iface, string method, object[] args) {
    Type t = Contract(iface);
    if (!t.IsInstanceOfType(target))
      throw new InvalidCastException("Action does not implement the " + iface + " interface");
    MethodInfo m = t.GetMethod(method);
    if (m == null) throw new MissingMethodException(iface, method);
    try {
      return m.Invoke(target, args);
    } catch (TargetInvocationException e) {
      Rethrow(e.InnerException);
      throw;
    }
  }

  // Raises the exception as it was thrown. Its source is read first: it is taken from the top
  // frame, which a rethrow would make the rethrowing one.
  static void Rethrow(Exception e) {
    GC.KeepAlive(e.Source);
    ExceptionDispatchInfo.Capture(e).Throw();
  }

  // A public instance method called by name with one argument.
  public static object InvokeMember(object target, string name, object argument) {
    try {
      return target.GetType().InvokeMember(name, BindingFlags.InvokeMethod | BindingFlags.Public | BindingFlags.Instance,
                                           null, target, new object[] {argument});
    } catch (TargetInvocationException e) {
      Rethrow(e.InnerException);
      throw;
    }
  }

  // Date-times cross as OLE Automation dates (days since 1899-12-30, local time), the form COM
  // hands them over in: one arrives with Kind Unspecified, and one of Kind Utc goes back in local
  // time. Outside what the other side holds: null and NaN, which the native side reports.
  public static object DateFromNative(double days) {
    if (!(days > -657435.0 && days < 2958466.0)) return null;
    return DateTime.FromOADate(days);
  }

  public static double DateToNative(DateTime value) {
    if (value.Kind == DateTimeKind.Utc) value = value.ToLocalTime();
    try {
      return value.ToOADate();
    } catch (OverflowException) {
      return double.NaN;
    }
  }

  // Message, type, source, stack trace, text form, and the inner exception's text form and
  // stack trace (empty without one).
  public static object Describe(object exception) {
    Exception e = (Exception)exception;
    Exception inner = e.InnerException;
    return new string[] {e.Message ?? "", e.GetType().FullName, e.Source ?? "", e.StackTrace ?? "", e.ToString(),
                         inner == null ? "" : inner.ToString(), inner == null ? "" : (inner.StackTrace ?? "")};
  }
}

}
